;;; brix-video-mpv-resume.el --- Take up videos where they were left  -*- lexical-binding: t -*-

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

;; When a player buffer is quit or killed, or Emacs is left, the position
;; of what it played (past `brix-video-mpv-resume-minimum' seconds and
;; not finished) is saved in `brix-video-mpv-resume-file'; playing that
;; source again starts there (see `brix-video-mpv-resume').
;;
;; The file is a list of Lisp data, newest first, at most
;; `brix-video-mpv-resume-limit' entries.  It is written whole to a
;; temporary file and renamed over the old one, so that a reader never
;; sees half of it, and each write first reads what other Emacs sessions
;; wrote, under a lock directory, so that none of their entries is lost.

;;; Code:

(require 'cl-lib)
(require 'brix-video-mpv)

;;;; Options

(defcustom brix-video-mpv-resume 'ask
  "Whether playing a source again starts where it was left.
`ask': ask first; t: start there without asking; nil: always start
at the beginning (and save no positions)."
  :type '(choice (const :tag "Ask" ask)
                 (const :tag "Yes" t)
                 (const :tag "No" nil))
  :group 'brix-video-mpv)

(defcustom brix-video-mpv-resume-file
  (locate-user-emacs-file "brix-video-mpv-positions.eld")
  "File in which the positions of sources left unfinished are kept."
  :type 'file
  :group 'brix-video-mpv)

(defcustom brix-video-mpv-resume-limit 500
  "Most positions kept; the ones used longest ago go first."
  :type 'integer
  :group 'brix-video-mpv)

(defcustom brix-video-mpv-resume-minimum 60
  "Seconds a source must have played before its position is saved."
  :type 'number
  :group 'brix-video-mpv)

;;;; The file

(defconst brix-video-mpv--resume-header
  ";;; -*- lisp-data -*-\n;; Positions of videos left unfinished, saved by brix-video-mpv.\n"
  "The first lines of the positions file.")

(defun brix-video-mpv--resume-valid-p (entry)
  "Non-nil when ENTRY is (SOURCE POSITION TIME) with a string and two numbers."
  (and (consp entry) (stringp (car entry))
       (consp (cdr entry)) (numberp (nth 1 entry))
       (consp (cddr entry)) (numberp (nth 2 entry))))

(defun brix-video-mpv--resume-set-aside (file why)
  "Move the unreadable positions FILE aside, saying WHY; return its new name."
  (let ((aside (format "%s.bad-%s" file (format-time-string "%Y%m%d-%H%M%S"))))
    (condition-case nil
        (rename-file file aside t)
      (file-error (setq aside nil)))
    (message "brix-video-mpv: %s %s; %s" (abbreviate-file-name file) why
             (if aside (format "kept aside as %s" (abbreviate-file-name aside))
               "it could not be moved"))
    aside))

(defun brix-video-mpv-resume-read (&optional file)
  "The entries of the positions FILE (default `brix-video-mpv-resume-file').
Each entry is (SOURCE POSITION TIME), newest first.  A file that does
not read as such a list is moved aside (with a message) and counts as
empty; a missing one is empty."
  (let ((file (or file brix-video-mpv-resume-file)))
    (when (file-exists-p file)
      (let ((data (condition-case err
                      (with-temp-buffer
                        (insert-file-contents file)
                        (let ((value (read (current-buffer))))
                          (skip-chars-forward " \t\n")
                          (if (and (eobp) (listp value)
                                   (cl-every #'brix-video-mpv--resume-valid-p value))
                              value
                            'bad)))
                    ((end-of-file invalid-read-syntax) 'bad)
                    (file-error (message "brix-video-mpv: cannot read %s: %s"
                                         file (error-message-string err))
                                nil))))
        (if (eq data 'bad)
            (progn (brix-video-mpv--resume-set-aside file "is no list of positions") nil)
          data)))))

(defun brix-video-mpv--resume-write (entries file)
  "Write ENTRIES as the positions FILE, replacing it in one step."
  (let* ((dir (file-name-directory (expand-file-name file)))
         (temp (progn (make-directory dir t)
                      (make-temp-file (expand-file-name ".brix-positions-" dir)))))
    (unwind-protect
        (let ((print-length nil) (print-level nil) (print-escape-newlines t)
              (coding-system-for-write 'utf-8-unix))
          (with-temp-file temp
            (insert brix-video-mpv--resume-header "(")
            (dolist (entry entries)
              (insert "\n " (prin1-to-string entry)))
            (insert ")\n"))
          (rename-file temp file t))
      (when (file-exists-p temp) (delete-file temp)))))

(defmacro brix-video-mpv--with-resume-lock (file &rest body)
  "Run BODY holding the lock of positions FILE, a directory beside it.
Other Emacs sessions wait for it; a lock older than 10 seconds is taken
to be left over from a session that died, and after 3 seconds BODY runs
anyway (the write still replaces the file in one step)."
  (declare (indent 1))
  (let ((lock (make-symbol "lock")) (held (make-symbol "held"))
        (deadline (make-symbol "deadline")))
    `(let* ((,lock (concat (expand-file-name ,file) ".lock"))
            (,deadline (+ (float-time) 3))
            (,held nil))
       (make-directory (file-name-directory ,lock) t)
       (while (and (not ,held) (< (float-time) ,deadline))
         (condition-case nil
             (progn (make-directory ,lock) (setq ,held t))
           (file-already-exists
            (let ((mtime (file-attribute-modification-time (file-attributes ,lock))))
              (if (and mtime (> (float-time (time-subtract nil mtime)) 10))
                  (ignore-errors (delete-directory ,lock))
                (sleep-for 0.01))))))
       (unwind-protect (progn ,@body)
         (when ,held (ignore-errors (delete-directory ,lock)))))))

(defun brix-video-mpv--resume-update (alist &optional file)
  "Update the positions FILE from ALIST, merged with what is there now.
Each element of ALIST is (SOURCE . POSITION), with POSITION nil to
remove SOURCE's entry.  Entries changed come first; the list is cut at
`brix-video-mpv-resume-limit'.  Errors are reported, never signalled."
  (let ((file (or file brix-video-mpv-resume-file))
        (now (float-time)))
    (condition-case err
        (brix-video-mpv--with-resume-lock file
          (let* ((old (brix-video-mpv-resume-read file))
                 (sources (mapcar #'car alist))
                 (kept (cl-remove-if (lambda (e) (member (car e) sources)) old))
                 (new (cl-loop for (source . pos) in alist
                               when pos collect (list source (float pos) now)))
                 (entries (seq-take (append new kept) (max 0 brix-video-mpv-resume-limit))))
            (unless (and (null new) (= (length kept) (length old)))
              (brix-video-mpv--resume-write entries file))))
      (error (message "brix-video-mpv: positions not saved: %s" (error-message-string err))))))

(defun brix-video-mpv-saved-position (source)
  "The position saved for SOURCE in seconds, or nil."
  (nth 1 (assoc source (brix-video-mpv-resume-read))))

;;;; Saving from player buffers

(defvar-local brix-video-mpv--resume-item nil
  "The source playing as the position was last seen, or nil.")
(defvar-local brix-video-mpv--resume-pos nil
  "Its position last seen, in seconds, or nil.")
(defvar-local brix-video-mpv--resume-duration nil
  "Its duration last seen, in seconds, or nil (a live stream has none).")
(defvar-local brix-video-mpv--resume-ended nil
  "Non-nil when that source played to its end.")
(defvar-local brix-video-mpv--resume-new-item nil
  "Non-nil from libmpv's move to another item until that item is loaded.")
(defvar-local brix-video-mpv--resume-decided nil
  "The source whose start was already settled when it was played.")

(defun brix-video-mpv--resume-change ()
  "The change (SOURCE . POSITION) to save for the current player buffer, or nil.
POSITION is nil when the source finished; the change is nil when it
played too short a time to count."
  (let ((source brix-video-mpv--resume-item)
        (pos brix-video-mpv--resume-pos)
        (duration brix-video-mpv--resume-duration))
    (cond ((not (and source brix-video-mpv-resume)) nil)
          ((or brix-video-mpv--resume-ended
               (eq (brix-video-mpv-state) 'finished)
               (and (numberp pos) (numberp duration) (> pos (- duration 5))))
           (cons source nil))
          ;; A live stream has no place to come back to.
          ((and (numberp pos) (numberp duration) (>= pos brix-video-mpv-resume-minimum))
           (cons source pos)))))

(defun brix-video-mpv--resume-save-buffer ()
  "Save the position of what the current player buffer plays.
Run when the buffer is killed, before its player goes."
  (when (derived-mode-p 'brix-video-mpv-mode)
    (let ((change (brix-video-mpv--resume-change)))
      (when change (brix-video-mpv--resume-update (list change))))))

(defun brix-video-mpv--resume-save-all ()
  "Save the positions of every player buffer, in one write."
  (let ((changes nil))
    (dolist (buffer (brix-video-mpv-buffers))
      (with-current-buffer buffer
        (let ((change (brix-video-mpv--resume-change)))
          (when change (push change changes)))))
    (when changes (brix-video-mpv--resume-update (nreverse changes)))))

(defun brix-video-mpv--resume-event (event)
  "Follow EVENT of the current player buffer for saving and resuming.
libmpv ends an item (end-file) before it reports anything of the next
one, so the place of the item that ends is saved then."
  (pcase (plist-get event :event)
    ('property-change
     (let ((data (plist-get event :data)))
       (pcase (plist-get event :name)
         ("time-pos" (when (numberp data) (setq brix-video-mpv--resume-pos data)))
         ("duration" (when (numberp data) (setq brix-video-mpv--resume-duration data)))
         ("path"
          (when (and (stringp data) (not (string-empty-p data))
                     (not (equal data brix-video-mpv--resume-item)))
            (brix-video-mpv--resume-start-item data)
            (setq brix-video-mpv--resume-new-item t))))))
    ('end-file
     (when (eq (plist-get event :reason) 'eof)
       (setq brix-video-mpv--resume-ended t))
     (let ((change (brix-video-mpv--resume-change)))
       (when change (brix-video-mpv--resume-update (list change))))
     (setq brix-video-mpv--resume-item nil))
    ('file-loaded
     ;; The same source loaded again reports no new path.
     (unless brix-video-mpv--resume-item
       (let ((path (brix-video-mpv-value "path")))
         (when (stringp path) (brix-video-mpv--resume-start-item path))))
     ;; Only an item libmpv moved to: the same one loaded again (`g')
     ;; starts from the beginning.
     (when brix-video-mpv--resume-new-item
       (setq brix-video-mpv--resume-new-item nil)
       (let ((source brix-video-mpv--resume-item))
         (cond ((equal source brix-video-mpv--resume-decided)
                (setq brix-video-mpv--resume-decided nil))
               ((null source))
               ((eq brix-video-mpv-resume 'ask)
                ;; Not from inside event handling: while the question
                ;; waits, the player's timer and pipe would handle
                ;; events again underneath it.
                (run-at-time 0 nil #'brix-video-mpv--resume-offer (current-buffer) source))
               (t (let ((start (brix-video-mpv--resume-ask source t)))
                    (when start (brix-video-mpv-seek-to start))))))))))

(defun brix-video-mpv--resume-offer (buffer source)
  "Ask whether player BUFFER should go to the place saved for SOURCE.
Nothing happens when BUFFER is gone or plays something else by now."
  (when (buffer-live-p buffer)
    (with-current-buffer buffer
      (when (equal source brix-video-mpv--resume-item)
        (let ((start (brix-video-mpv--resume-ask source t)))
          (when (and start (buffer-live-p buffer)
                     (equal source brix-video-mpv--resume-item))
            (brix-video-mpv-seek-to start)
            ;; The item played on while the question waited, maybe to
            ;; its end, where libmpv pauses.
            (when (eq (brix-video-mpv-state) 'finished)
              (brix-video-mpv--unpause))))))))

(defun brix-video-mpv--resume-start-item (source)
  "Follow SOURCE as the item that plays, with the values libmpv gave so far."
  (let ((pos (brix-video-mpv-value "time-pos"))
        (duration (brix-video-mpv-value "duration")))
    (setq brix-video-mpv--resume-item source
          brix-video-mpv--resume-pos (and (numberp pos) pos)
          brix-video-mpv--resume-duration (and (numberp duration) duration)
          brix-video-mpv--resume-ended nil)))

(defun brix-video-mpv--resume-ask (source later)
  "Return where to start SOURCE, or nil, following `brix-video-mpv-resume'.
LATER non-nil: SOURCE is an item libmpv moved to by itself, where a
question is asked only while its buffer is in the selected window."
  (let ((pos (and brix-video-mpv-resume (brix-video-mpv-saved-position source)))
        (name (brix-video-mpv--short-name source)))
    (when (and pos
               (pcase brix-video-mpv-resume
                 ('ask (if (and later (not (eq (window-buffer (selected-window)) (current-buffer))))
                           (progn (message "%s was left at %s" name (brix-video-mpv-format-time pos))
                                  nil)
                         ;; Asked from a timer, where Emacs would take
                         ;; the question for a mouse's and pop up a dialog.
                         (let ((last-nonmenu-event (if later t last-nonmenu-event)))
                           (y-or-n-p (format "Resume %s at %s? " name
                                             (brix-video-mpv-format-time pos))))))
                 (_ t)))
      pos)))

(defun brix-video-mpv-resume-start (source start)
  "Return where playing SOURCE begins: START, else a saved position or nil.
Asks first when `brix-video-mpv-resume' is `ask'.  Called when SOURCE
is played by a command; the item libmpv loads then is not asked about
again."
  (prog1 (or start (brix-video-mpv--resume-ask source nil))
    (setq brix-video-mpv--resume-decided source)))

(defun brix-video-mpv-forget-position (source)
  "Remove the position saved for SOURCE.
Interactively, the current player buffer's source, else one chosen
among the saved ones."
  (interactive
   (list (or (and (derived-mode-p 'brix-video-mpv-mode) (brix-video-mpv-source))
             (let ((sources (mapcar #'car (brix-video-mpv-resume-read))))
               (unless sources (user-error "No positions are saved"))
               (completing-read "Forget the position of: " sources nil t)))))
  (brix-video-mpv--resume-update (list (cons source nil)))
  (when (equal source brix-video-mpv--resume-item)
    (setq brix-video-mpv--resume-pos nil))
  (message "Forgot the position of %s" (brix-video-mpv--short-name source)))

(defun brix-video-mpv--resume-setup ()
  "Save the position when the current player buffer is killed."
  ;; Before the player is destroyed, which the core hooks at depth 0.
  (add-hook 'kill-buffer-hook #'brix-video-mpv--resume-save-buffer -50 t))

(add-hook 'brix-video-mpv-mode-hook #'brix-video-mpv--resume-setup)
(add-hook 'brix-video-mpv-event-functions #'brix-video-mpv--resume-event)
(add-hook 'kill-emacs-hook #'brix-video-mpv--resume-save-all -50)

(provide 'brix-video-mpv-resume)
;;; brix-video-mpv-resume.el ends here
