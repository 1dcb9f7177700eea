;;; brix-video-mpv-bookmark.el --- Bookmarks to a moment of a video  -*- lexical-binding: t -*-

;; Copyright (C) 2026 The brix-video-mpv developers

;; Author: The brix-video-mpv developers
;; Keywords: multimedia

;; This program is free software; you can redistribute it and/or modify
;; it under the terms of the GNU General Public License as published by
;; the Free Software Foundation, either version 3 of the License, or
;; (at your option) any later version.

;; This program is distributed in the hope that it will be useful,
;; but WITHOUT ANY WARRANTY; without even the implied warranty of
;; MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.  See the
;; GNU General Public License for more details.

;; You should have received a copy of the GNU General Public License
;; along with this program.  If not, see <https://www.gnu.org/licenses/>.

;;; Commentary:

;; `bookmark-set' (C-x r m) in a player buffer records what plays and
;; where; `bookmark-jump' plays it from there, in the player buffer that
;; already plays that source if there is one.

;;; Code:

(require 'brix-video-mpv)

(defvar bookmark-make-record-function)
(declare-function bookmark-prop-get "bookmark" (bookmark prop))

(defun brix-video-mpv-bookmark-make-record ()
  "The bookmark record of the current player buffer: its source and position."
  (let ((source (or (brix-video-mpv-source) (user-error "Nothing plays here to bookmark")))
        (pos (or (brix-video-mpv-position) 0.0)))
    `(,(format "%s at %s" (brix-video-mpv--short-name source) (brix-video-mpv-format-time pos))
      ,(if (brix-video-mpv--url-p source)
           `(location . ,source)
         `(filename . ,source))
      (brix-video-mpv-source . ,source)
      (brix-video-mpv-time . ,(float pos))
      (handler . brix-video-mpv-bookmark-jump))))

;;;###autoload
(defun brix-video-mpv-bookmark-jump (bookmark)
  "Play BOOKMARK's source from its time, and make its player buffer current.
A player buffer that already plays that source seeks there; otherwise
a new one plays it."
  (require 'bookmark)
  (let* ((source (or (bookmark-prop-get bookmark 'brix-video-mpv-source)
                     (bookmark-prop-get bookmark 'filename)
                     (user-error "This bookmark names no video")))
         (time (bookmark-prop-get bookmark 'brix-video-mpv-time))
         (time (and (numberp time) (> time 0) time))
         (buffer (seq-find (lambda (b) (equal (brix-video-mpv-source b) source))
                           (brix-video-mpv-buffers))))
    (if buffer
        (with-current-buffer buffer
          (brix-video-mpv-seek-to (or time 0))
          (brix-video-mpv--unpause))
      ;; Played where the bookmark shows it: `bookmark-jump' displays the
      ;; current buffer after this.
      (setq buffer (save-window-excursion (brix-video-mpv-play source time))))
    (set-buffer buffer)))

(defun brix-video-mpv--bookmark-setup ()
  "Make `bookmark-set' record the current player buffer's moment."
  (setq-local bookmark-make-record-function #'brix-video-mpv-bookmark-make-record))

(add-hook 'brix-video-mpv-mode-hook #'brix-video-mpv--bookmark-setup)

(provide 'brix-video-mpv-bookmark)
;;; brix-video-mpv-bookmark.el ends here
