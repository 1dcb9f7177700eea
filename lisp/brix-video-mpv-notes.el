;;; brix-video-mpv-notes.el --- Take notes on a video in an Org buffer  -*- lexical-binding: t -*-

;; Copyright (C) 2026 The brix-video-mpv developers

;; Author: The brix-video-mpv developers
;; Keywords: multimedia, outlines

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

;; `brix-video-mpv-notes-mode' is a minor mode for the note (an Org
;; buffer) that drives a player without leaving it.  Under
;; `brix-video-mpv-notes-prefix' (C-c v by default):
;;
;;   SPC        pause / resume
;;   b f        seek back / forward by `brix-video-mpv-notes-seek-step'
;;   l          insert a link to the current moment
;;   i          insert the current frame, with a link to its moment
;;   s          insert the subtitle text on screen
;;   p          choose the player the note works with
;;   t          show the player's transcript
;;
;; The note works with the player it last followed a link to or inserted
;; from, else with the player buffer selected last.

;;; Code:

(require 'cl-lib)
(require 'subr-x)
(require 'org)
(require 'brix-video-mpv)
(require 'brix-video-mpv-org)

(declare-function org-attach-dir "org-attach" (&optional create-if-not-exists-p no-fs-check))
(declare-function brix-video-mpv-transcript "brix-video-mpv-transcript" (&optional player))
(defvar org-inline-image-overlays)
(defvar org-startup-with-inline-images)

;;;; Options

(defgroup brix-video-mpv-notes nil
  "Notes on videos played by brix-video-mpv."
  :group 'brix-video-mpv
  :prefix "brix-video-mpv-notes-")

(defcustom brix-video-mpv-notes-pause-while-inserting nil
  "Non-nil: inserting a link, frame or subtitle pauses the video.
It stays paused while you write; \\<brix-video-mpv-notes-command-map>\
\\[brix-video-mpv-notes-pause] plays on."
  :type 'boolean)

(defcustom brix-video-mpv-notes-rewind 0
  "Seconds before the current moment that an inserted link points to.
Something worth a note has usually just been said when the key is
pressed; a few seconds here make the link start before it."
  :type 'number)

(defcustom brix-video-mpv-notes-seek-step 5
  "Seconds that the notes mode's seek keys move."
  :type 'number)

(defcustom brix-video-mpv-notes-frame-directory 'attach
  "Where inserted frames are saved.
`attach': the attachment folder of the Org entry at point (`org-attach'),
or the \"images\" folder beside the note outside any entry.  A string:
that folder, relative to the note's folder."
  :type '(choice (const :tag "The entry's attachment folder" attach)
                 (string :tag "A folder beside the note")))

(defcustom brix-video-mpv-notes-frame-subtitles t
  "Non-nil: inserted frames show the subtitles on screen; nil: the bare video."
  :type 'boolean)

(defcustom brix-video-mpv-notes-subtitle-link t
  "Non-nil: inserted subtitle text is preceded by a link to its moment."
  :type 'boolean)

;;;; The note's player

(defun brix-video-mpv-notes-player ()
  "The player buffer the current note works with, or a `user-error'.
It is the one the note last followed a link to or inserted from, else
the player buffer selected last."
  (let ((buffer (if (brix-video-mpv--player-buffer-p brix-video-mpv-org-last-player)
                    brix-video-mpv-org-last-player
                  (car (brix-video-mpv-buffers)))))
    (unless buffer
      (user-error "No video plays: follow a video link or M-x brix-video-mpv-play"))
    (setq brix-video-mpv-org-last-player buffer)))

(defun brix-video-mpv-notes-choose-player (buffer)
  "Make the current note work with player BUFFER, chosen with completion."
  (interactive
   (let ((names (mapcar #'buffer-name (brix-video-mpv-buffers))))
     (unless names (user-error "No video plays"))
     (list (get-buffer (completing-read "Take notes on: " names nil t nil nil (car names))))))
  (setq brix-video-mpv-org-last-player buffer)
  (message "Notes on %s" (brix-video-mpv-org-title buffer)))

(defmacro brix-video-mpv-notes--in-player (&rest body)
  "Run BODY in the note's player buffer."
  (declare (indent 0) (debug t))
  `(with-current-buffer (brix-video-mpv-notes-player) ,@body))

(defun brix-video-mpv-notes--moment (&optional rewind)
  "Pause the player when asked to, and return its position in seconds.
With REWIND non-nil, `brix-video-mpv-notes-rewind' seconds earlier."
  (brix-video-mpv-notes--in-player
    (when brix-video-mpv-notes-pause-while-inserting
      (brix-video-mpv-set-property "pause" t))
    (let ((pos (or (brix-video-mpv-position) 0)))
      (if rewind (max 0 (- pos brix-video-mpv-notes-rewind)) pos))))

(defun brix-video-mpv-notes--link (seconds &optional description)
  "A bracket link to SECONDS in the note's player, described by DESCRIPTION.
The description defaults to the time."
  (let ((source (brix-video-mpv-source (brix-video-mpv-notes-player))))
    (unless source (user-error "The player plays nothing"))
    (org-link-make-string
     (brix-video-mpv-org-make-link source seconds nil (brix-video-mpv-org--note-directory))
     (or description (brix-video-mpv-format-time seconds)))))

;;;; Driving the player

(defun brix-video-mpv-notes-pause ()
  "Pause or resume the note's player."
  (interactive)
  (brix-video-mpv-notes--in-player
    (brix-video-mpv-pause)))

(defun brix-video-mpv-notes--seek (seconds)
  "Move the note's player by SECONDS."
  (brix-video-mpv-notes--in-player
    (let ((pos (brix-video-mpv-position)))
      (when pos
        (brix-video-mpv-seek-to (max 0 (+ pos seconds)))))))

(defun brix-video-mpv-notes-seek-backward (&optional n)
  "Seek the note's player back by N times `brix-video-mpv-notes-seek-step'."
  (interactive "p")
  (brix-video-mpv-notes--seek (- (* (or n 1) brix-video-mpv-notes-seek-step))))

(defun brix-video-mpv-notes-seek-forward (&optional n)
  "Seek the note's player forward by N times `brix-video-mpv-notes-seek-step'."
  (interactive "p")
  (brix-video-mpv-notes--seek (* (or n 1) brix-video-mpv-notes-seek-step)))

;;;; Inserting into the note

;;;###autoload
(defun brix-video-mpv-insert-link ()
  "Insert a link to the current moment of the note's player at point.
The link points `brix-video-mpv-notes-rewind' seconds back; its file is
relative to the note when the video lies under the note's folder."
  (interactive)
  (insert (brix-video-mpv-notes--link (brix-video-mpv-notes--moment t)) " "))

(defun brix-video-mpv-notes--frame-directory ()
  "Return the folder for an inserted frame, made when missing."
  (let ((dir (or (and (eq brix-video-mpv-notes-frame-directory 'attach)
                      (derived-mode-p 'org-mode)
                      (not (org-before-first-heading-p))
                      (require 'org-attach nil t)
                      (ignore-errors (org-attach-dir t)))
                 (expand-file-name (if (stringp brix-video-mpv-notes-frame-directory)
                                       brix-video-mpv-notes-frame-directory
                                     "images")
                                   (brix-video-mpv-org--note-directory)))))
    (make-directory dir t)
    dir))

(defun brix-video-mpv-notes-save-frame (directory)
  "Save the note's player's current frame into DIRECTORY; return (FILE . SECONDS).
The file is named by `brix-video-mpv-frame-file-name'; it is a TIFF of
the picture as shown when mpv cannot write it (see
`brix-video-mpv-save-frame')."
  (brix-video-mpv-notes--in-player
    (let* ((pos (or (brix-video-mpv-position) 0))
           (file (expand-file-name (brix-video-mpv-frame-file-name (brix-video-mpv-source) pos)
                                   directory))
           (brix-video-mpv-save-subtitles brix-video-mpv-notes-frame-subtitles))
      (cons (brix-video-mpv-save-frame file) pos))))

(defun brix-video-mpv-notes-insert-frame ()
  "Insert the player's current frame into the note, with a link to its moment.
The frame goes to `brix-video-mpv-notes-frame-directory' and shows at
once when the note shows inline images."
  (interactive)
  (brix-video-mpv-notes--moment)
  (pcase-let* ((`(,file . ,pos) (brix-video-mpv-notes-save-frame
                                 (brix-video-mpv-notes--frame-directory)))
               (start (point)))
    (insert (org-link-make-string
             (concat "file:" (file-relative-name file (brix-video-mpv-org--note-directory))))
            " " (brix-video-mpv-notes--link pos) "\n")
    (when (and (or (bound-and-true-p org-inline-image-overlays)
                   (bound-and-true-p org-startup-with-inline-images))
               (fboundp 'org-display-inline-images))
      (org-display-inline-images nil t start (point)))
    file))

(defun brix-video-mpv-notes-insert-subtitle ()
  "Insert the subtitle text on screen into the note.
With `brix-video-mpv-notes-subtitle-link', a link to the moment comes first."
  (interactive)
  (let* ((pos (brix-video-mpv-notes--moment))
         (text (brix-video-mpv-notes--in-player
                 (ignore-errors (brix-video-mpv-property "sub-text" 'string)))))
    (when (or (null text) (string-empty-p (string-trim text)))
      (user-error "No subtitle on screen"))
    (insert (if brix-video-mpv-notes-subtitle-link
                (concat (brix-video-mpv-notes--link pos) " ")
              "")
            (replace-regexp-in-string "\n" " " (string-trim text))
            "\n")))

(defun brix-video-mpv-notes-transcript ()
  "Show the transcript of the note's player."
  (interactive)
  (require 'brix-video-mpv-transcript)
  (brix-video-mpv-transcript (brix-video-mpv-notes-player)))

;;;; The mode

(defvar brix-video-mpv-notes-command-map
  (let ((map (make-sparse-keymap)))
    (define-key map (kbd "SPC") #'brix-video-mpv-notes-pause)
    (define-key map "b" #'brix-video-mpv-notes-seek-backward)
    (define-key map "f" #'brix-video-mpv-notes-seek-forward)
    (define-key map (kbd "<left>") #'brix-video-mpv-notes-seek-backward)
    (define-key map (kbd "<right>") #'brix-video-mpv-notes-seek-forward)
    (define-key map "l" #'brix-video-mpv-insert-link)
    (define-key map "i" #'brix-video-mpv-notes-insert-frame)
    (define-key map "s" #'brix-video-mpv-notes-insert-subtitle)
    (define-key map "p" #'brix-video-mpv-notes-choose-player)
    (define-key map "t" #'brix-video-mpv-notes-transcript)
    map)
  "Keys of `brix-video-mpv-notes-mode', under `brix-video-mpv-notes-prefix'.")

(defvar brix-video-mpv-notes-mode-map (make-sparse-keymap)
  "Keymap of `brix-video-mpv-notes-mode': the command map under the prefix.")

(defun brix-video-mpv-notes--bind-prefix (prefix)
  "Make PREFIX, a `kbd' string, the one key of the notes mode's map."
  (setcdr brix-video-mpv-notes-mode-map nil)
  (define-key brix-video-mpv-notes-mode-map (kbd prefix) brix-video-mpv-notes-command-map))

(defcustom brix-video-mpv-notes-prefix "C-c v"
  "The key, as `kbd' reads it, under which the notes mode's keys are."
  :type 'string
  :set (lambda (symbol value)
         (set-default symbol value)
         (brix-video-mpv-notes--bind-prefix value)))

;;;###autoload
(define-minor-mode brix-video-mpv-notes-mode
  "Take notes on a video from this buffer.
Under `brix-video-mpv-notes-prefix':
\\{brix-video-mpv-notes-command-map}"
  :lighter " VNotes"
  :keymap brix-video-mpv-notes-mode-map)

(provide 'brix-video-mpv-notes)
;;; brix-video-mpv-notes.el ends here
