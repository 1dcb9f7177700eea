;;; brix-video-mpv-card.el --- What a player buffer shows when there is no picture  -*- lexical-binding: t -*-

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

;; A card of text in the body of a player buffer: the title, artist and
;; album of an audio file without cover art (one with cover art shows the
;; picture, as a video), and why a source could not be played.  The card
;; is an overlay of its own over the picture's, so it never touches how
;; frames are shown, and it goes as soon as a video track comes.

;;; Code:

(require 'cl-lib)
(require 'brix-video-mpv)

(defface brix-video-mpv-card-title
  '((t :inherit brix-video-mpv-background :height 1.6 :weight bold))
  "Face of a card's first line."
  :group 'brix-video-mpv)

(defface brix-video-mpv-card
  '((t :inherit brix-video-mpv-background :height 1.2))
  "Face of a card's other lines."
  :group 'brix-video-mpv)

(defvar-local brix-video-mpv--card nil
  "The overlay that shows the current card, or nil.")

(defvar-local brix-video-mpv-card-lines nil
  "The lines of the card the buffer shows, or nil.")

(defvar-local brix-video-mpv--card-kind nil
  "What the card shows: `audio' (tags), `failure' or nil.")

(defun brix-video-mpv--card-string (lines window)
  "LINES (strings; the first one a title) as text centred in WINDOW's body."
  (let* ((height (if window (window-body-height window) 20))
         (top (max 0 (/ (- height (* 2 (length lines))) 3))))
    (concat
     (make-string top ?\n)
     (mapconcat (lambda (line)
                  (let* ((title (eq line (car lines)))
                         (face (if title 'brix-video-mpv-card-title 'brix-video-mpv-card))
                         ;; About the text's width at the face's height.
                         (half (round (* (string-width line) (frame-char-width) (if title 1.6 1.2))
                                      2)))
                    (concat (propertize " " 'display `(space :align-to (- center (,half))))
                            (propertize line 'face face))))
                lines "\n"))))

(defun brix-video-mpv-show-card (lines &optional kind)
  "Show LINES, a list of strings, in the body of the current player buffer.
The first line is a title.  KIND is a symbol that says what the card is
about.  With LINES nil, remove the card."
  (setq lines (cl-remove-if (lambda (l) (or (null l) (string-empty-p l))) lines))
  (setq brix-video-mpv-card-lines lines
        brix-video-mpv--card-kind (and lines kind))
  (if (not lines)
      (when brix-video-mpv--card
        (delete-overlay brix-video-mpv--card)
        (setq brix-video-mpv--card nil))
    (unless (and brix-video-mpv--card (overlay-buffer brix-video-mpv--card))
      (setq brix-video-mpv--card (make-overlay (point-min) (point-max) nil t nil))
      ;; Over the picture's overlay.
      (overlay-put brix-video-mpv--card 'priority 100))
    (overlay-put brix-video-mpv--card 'display
                 (brix-video-mpv--card-string lines (get-buffer-window (current-buffer) t)))))

(defun brix-video-mpv--tag (metadata &rest keys)
  "The first of KEYS found in METADATA (an alist), ignoring case, or nil."
  (cl-some (lambda (key)
             (let ((v (cdr (assoc-string key metadata t))))
               (and (stringp v) (not (string-empty-p v)) v)))
           keys))

(defun brix-video-mpv--audio-card-lines (metadata title source)
  "The card of an audio file: TITLE (or its tag), artist and album.
METADATA is libmpv's alist of tags; SOURCE names the file when there is
no title."
  (list (or (brix-video-mpv--tag metadata "title") title
            (and source (file-name-nondirectory source)))
        (brix-video-mpv--tag metadata "artist" "album_artist" "performer")
        (brix-video-mpv--tag metadata "album")))

(defun brix-video-mpv--has-video-p (tracks)
  "Non-nil when TRACKS, libmpv's track list, has a video track (cover art counts)."
  (cl-some (lambda (track) (equal (cdr (assoc "type" track)) "video")) tracks))

(defun brix-video-mpv--card-event (event)
  "Show or remove the current player buffer's card after EVENT."
  (pcase (plist-get event :event)
    ('start-file (brix-video-mpv-show-card nil))
    ((or 'file-loaded 'property-change)
     (when (or (eq (plist-get event :event) 'file-loaded)
               (member (plist-get event :name) '("track-list" "metadata")))
       (unless (memq (brix-video-mpv-state) '(failed idle closed))
         (let ((tracks (brix-video-mpv-value "track-list")))
           (if (or (brix-video-mpv--has-video-p tracks)
                   (not (cl-some (lambda (tr) (equal (cdr (assoc "type" tr)) "audio")) tracks)))
               (when (eq brix-video-mpv--card-kind 'audio)
                 (brix-video-mpv-show-card nil))
             (brix-video-mpv-show-card
              (brix-video-mpv--audio-card-lines (brix-video-mpv-value "metadata")
                                                (brix-video-mpv-value "media-title")
                                                (brix-video-mpv-source))
              'audio))))))))

(add-hook 'brix-video-mpv-event-functions #'brix-video-mpv--card-event)

(provide 'brix-video-mpv-card)
;;; brix-video-mpv-card.el ends here
