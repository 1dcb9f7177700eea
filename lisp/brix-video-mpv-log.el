;;; brix-video-mpv-log.el --- libmpv's own log of each player  -*- lexical-binding: t -*-

;; Copyright (C) 2026 The brix-video-mpv developers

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

;; With `brix-video-mpv-log' on, each new player writes libmpv's log
;; (its "log-file" option, at libmpv's verbose level) to a file of its
;; own.  The lines reach the buffer *brix-video-mpv log* when a file
;; loads or ends, when the player goes, and on
;; `M-x brix-video-mpv-show-log'; a source that fails shows libmpv's
;; error lines under the reason in the player buffer.  The file goes
;; with the player.

;;; Code:

(require 'brix-video-mpv)
(require 'brix-video-mpv-card)

(defcustom brix-video-mpv-log nil
  "Non-nil: keep libmpv's log of each new player.
Its lines go to the buffer named by `brix-video-mpv-log-buffer-name',
and a source that fails shows libmpv's error lines in its player
buffer.  libmpv writes its verbose log, which costs a little while
playing; the option applies to players made after it is set."
  :type 'boolean
  :group 'brix-video-mpv)

(defcustom brix-video-mpv-log-buffer-name "*brix-video-mpv log*"
  "Name of the buffer that collects the players' libmpv logs."
  :type 'string
  :group 'brix-video-mpv)

(defcustom brix-video-mpv-log-error-lines 3
  "Most of libmpv's error lines shown in a player buffer whose source failed."
  :type 'integer
  :group 'brix-video-mpv)

(defvar-local brix-video-mpv--log-file nil
  "The file libmpv writes this buffer's player's log to, or nil.")

(defvar-local brix-video-mpv--log-read 0
  "Bytes of `brix-video-mpv--log-file' already collected.")

(defvar-local brix-video-mpv--log-errors nil
  "The error lines libmpv logged since the current source started, newest first.")

(defun brix-video-mpv--log-options ()
  "The mpv options that make a new player write its log, or nil.
With `brix-video-mpv-log' on, make the current buffer's log file."
  (when brix-video-mpv-log
    (setq brix-video-mpv--log-file (make-temp-file "brix-video-mpv-" nil ".log")
          brix-video-mpv--log-read 0
          brix-video-mpv--log-errors nil)
    (list (cons "log-file" brix-video-mpv--log-file))))

(defun brix-video-mpv--log-buffer ()
  "The log buffer, made when missing."
  (or (get-buffer brix-video-mpv-log-buffer-name)
      (with-current-buffer (get-buffer-create brix-video-mpv-log-buffer-name)
        (special-mode)
        (setq buffer-undo-list t)
        (current-buffer))))

(defun brix-video-mpv--log-error-line-p (line)
  "Non-nil when LINE of libmpv's log reports an error (level e or f)."
  (string-match-p "\\`\\[[ 0-9.]*\\]\\[[ef]\\]" line))

(defun brix-video-mpv--log-collect ()
  "Move what libmpv logged since the last time into the log buffer.
Return the new lines."
  (let ((file brix-video-mpv--log-file))
    (when (and file (file-readable-p file))
      (let ((size (file-attribute-size (file-attributes file)))
            (from brix-video-mpv--log-read)
            (name (buffer-name))
            text)
        (when (and size (> size from))
          (let ((got (with-temp-buffer
                       (set-buffer-multibyte nil)
                       (insert-file-contents-literally file nil from size)
                       ;; Only whole lines: the rest comes with the next look.
                       (goto-char (point-max))
                       (when (search-backward "\n" nil t)
                         ;; In this unibyte buffer, (point) is the number
                         ;; of bytes up to and with the last newline.
                         (cons (point) (buffer-substring-no-properties (point-min) (point)))))))
            (when got
              (setq brix-video-mpv--log-read (+ from (car got))
                    text (decode-coding-string (cdr got) 'utf-8-unix)))))
        (when text
          (let ((lines (split-string text "\n")))
            (with-current-buffer (brix-video-mpv--log-buffer)
              (let ((inhibit-read-only t)
                    (end (= (point) (point-max))))
                (save-excursion
                  (goto-char (point-max))
                  (dolist (line lines)
                    (insert name " " line "\n")))
                (when end (goto-char (point-max)))))
            (dolist (line lines)
              (when (brix-video-mpv--log-error-line-p line)
                (push line brix-video-mpv--log-errors)))
            lines))))))

(defun brix-video-mpv--log-close ()
  "Collect the last of the current buffer's log and remove its file."
  (when brix-video-mpv--log-file
    (ignore-errors (brix-video-mpv--log-collect))
    (ignore-errors (delete-file brix-video-mpv--log-file))
    (setq brix-video-mpv--log-file nil)))

(defun brix-video-mpv--log-show-errors (buffer tries)
  "Add libmpv's error lines to BUFFER's failure card.
libmpv writes its log from a thread of its own, so the lines may come
a little after the failure (seconds, on a busy machine): look again,
TRIES more times, a quarter of a second apart."
  (when (buffer-live-p buffer)
    (with-current-buffer buffer
      (when (eq brix-video-mpv--card-kind 'failure)
        (brix-video-mpv--log-collect)
        (cond (brix-video-mpv--log-errors
               (brix-video-mpv-show-card
                (append brix-video-mpv-card-lines
                        (mapcar (lambda (line)
                                  (truncate-string-to-width
                                   (replace-regexp-in-string "\\`\\[[^]]*\\]\\[[ef]\\]" "" line)
                                   120 nil nil "…"))
                                (reverse (seq-take brix-video-mpv--log-errors
                                                   (max 0 brix-video-mpv-log-error-lines)))))
                'failure))
              ((> tries 0)
               (run-with-timer 0.25 nil #'brix-video-mpv--log-show-errors buffer (1- tries))))))))

(defun brix-video-mpv--log-event (event)
  "Collect the log at EVENT, when it is the start, load or end of a file.
A failed file adds libmpv's error lines to the player buffer's card."
  (when brix-video-mpv--log-file
    (pcase (plist-get event :event)
      ('start-file
       (brix-video-mpv--log-collect)
       (setq brix-video-mpv--log-errors nil))
      ('file-loaded (brix-video-mpv--log-collect))
      ('end-file
       (if (eq (plist-get event :reason) 'error)
           (brix-video-mpv--log-show-errors (current-buffer) 20)
         (brix-video-mpv--log-collect))))))

;; After the others, so that the reason is on the card first.
(add-hook 'brix-video-mpv-event-functions #'brix-video-mpv--log-event 90)

(defun brix-video-mpv-show-log ()
  "Show libmpv's logs of the players, brought up to date.
The logs are kept while `brix-video-mpv-log' is on."
  (interactive)
  (unless brix-video-mpv-log
    (message "`brix-video-mpv-log' is off: new players keep no log"))
  (dolist (buffer (brix-video-mpv-buffers))
    (with-current-buffer buffer (brix-video-mpv--log-collect)))
  (display-buffer (brix-video-mpv--log-buffer)))

(provide 'brix-video-mpv-log)
;;; brix-video-mpv-log.el ends here
