;;; brix-video-mpv-controls.el --- Tracks, chapters, times, loops, fullscreen and the mouse  -*- lexical-binding: t -*-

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

;; The player buffer's commands beyond pause and seek: subtitle and
;; audio tracks, chapters, a time typed in, A-B and file loops,
;; fullscreen, the mouse and the header line's progress bar, and what
;; the mode line says about them.  Loaded by brix-video-mpv.el; the keys
;; and the menu are made there, from its command table.

;;; Code:

(require 'cl-lib)
(require 'subr-x)
(require 'brix-video-mpv)
(require 'brix-video-mpv-card)

;;;; Options

(defcustom brix-video-mpv-subtitle-delay-step 0.1
  "Seconds that \\<brix-video-mpv-mode-map>\\[brix-video-mpv-subtitle-later] \
and \\[brix-video-mpv-subtitle-earlier] move the subtitles."
  :type 'number
  :group 'brix-video-mpv)

(defcustom brix-video-mpv-header-line t
  "Non-nil: player buffers show a progress bar in their header line.
A click on the bar seeks there."
  :type 'boolean
  :group 'brix-video-mpv)

(defcustom brix-video-mpv-stall-seconds 2.0
  "Seconds without progress after which a playing video shows as stalled."
  :type 'number
  :group 'brix-video-mpv)

(defface brix-video-mpv-progress-done
  '((t :inherit mode-line-emphasis))
  "Face of the part of the progress bar already played."
  :group 'brix-video-mpv)

(defface brix-video-mpv-progress-left
  '((t :inherit shadow))
  "Face of the part of the progress bar still to play."
  :group 'brix-video-mpv)

;;;; Shared parts

(defun brix-video-mpv--player-or-error ()
  "Signal a `user-error' unless the current buffer has a player with a source.
A buffer whose source failed says so, and what to do next."
  (unless (and (derived-mode-p 'brix-video-mpv-mode) brix-video-mpv-player)
    (user-error "No video player in this buffer"))
  (pcase (brix-video-mpv-state)
    ('failed (user-error "Nothing to play: %s failed (%s); %s"
                         (or (brix-video-mpv-source) "the source")
                         (or brix-video-mpv--error "cannot be played")
                         (substitute-command-keys
                          "\\<brix-video-mpv-mode-map>\\[brix-video-mpv-open] opens another")))
    ((or 'idle 'closed)
     (user-error (substitute-command-keys
                  "Nothing to play; \\<brix-video-mpv-mode-map>\\[brix-video-mpv-open] opens a source")))))

(defun brix-video-mpv--clean-text (text)
  "TEXT from a media file with its control characters (newlines, tabs) as spaces."
  (replace-regexp-in-string "[[:cntrl:]]+" " " text t t))

(defun brix-video-mpv--time-value (value)
  "The mpv time VALUE in seconds, or nil when it is \"no\" or none."
  (cond ((numberp value) value)
        ((and (stringp value) (string-match-p "\\`-?[0-9]+\\(\\.[0-9]*\\)?\\'" value))
         (string-to-number value))))

;;;; Tracks

(defun brix-video-mpv--tracks (track-list type)
  "The tracks of TYPE (\"audio\", \"sub\", \"video\") in TRACK-LIST, in order.
TRACK-LIST is mpv's track-list property as a list of alists."
  (cl-remove-if-not (lambda (track) (equal (cdr (assoc "type" track)) type))
                    (and (listp track-list) track-list)))

(defun brix-video-mpv--track-label (track)
  "A line that names TRACK for completion: its number, language, title and kind."
  (let ((get (lambda (key) (cdr (assoc key track)))))
    (brix-video-mpv--clean-text
     (string-join
      (delq nil
            (list (format "%s:" (funcall get "id"))
                  (funcall get "lang")
                  (let ((title (funcall get "title")))
                    (and (stringp title) (not (equal title "")) (format "\"%s\"" title)))
                  (let ((codec (funcall get "codec"))) (and (stringp codec) (format "(%s)" codec)))
                  (and (funcall get "default") "default")
                  (and (funcall get "forced") "forced")
                  (and (funcall get "external")
                       (let ((file (funcall get "external-filename")))
                         (if (stringp file)
                             (format "external %s" (file-name-nondirectory file))
                           "external")))))
      " "))))

(defun brix-video-mpv--track-candidates (track-list type)
  "Completion candidates (LABEL . ID) for the tracks of TYPE in TRACK-LIST.
Subtitles get a last candidate \"none\" whose ID is \"no\"."
  (let ((candidates (mapcar (lambda (track)
                              (cons (brix-video-mpv--track-label track) (cdr (assoc "id" track))))
                            (brix-video-mpv--tracks track-list type))))
    (if (equal type "sub")
        (append candidates (list (cons "none" "no")))
      candidates)))

(defun brix-video-mpv--track-noun (type)
  "The word for tracks of TYPE in messages."
  (if (equal type "sub") "subtitles" "audio tracks"))

(defun brix-video-mpv--require-tracks (type &optional at-least)
  "The current player's tracks of TYPE, or a `user-error' when fewer than AT-LEAST.
AT-LEAST defaults to 1."
  (brix-video-mpv--player-or-error)
  (let ((tracks (brix-video-mpv--tracks (brix-video-mpv-value "track-list") type)))
    (cond ((null tracks)
           (user-error "This video has no %s" (brix-video-mpv--track-noun type)))
          ((< (length tracks) (or at-least 1))
           (user-error "This video has only one %s"
                       (if (equal type "sub") "subtitle track" "audio track"))))
    tracks))

(defun brix-video-mpv--read-track (type prompt)
  "Read a track of TYPE with completion, prompting with PROMPT; return its id."
  (brix-video-mpv--require-tracks type)
  (let* ((candidates (brix-video-mpv--track-candidates (brix-video-mpv-value "track-list") type))
         (current (brix-video-mpv-value (if (equal type "sub") "sid" "aid")))
         (default (car (rassoc current candidates)))
         (choice (completing-read prompt candidates nil t nil nil default)))
    (cdr (assoc choice candidates))))

(defun brix-video-mpv--select-track (property id)
  "Set the track PROPERTY (\"sid\", \"aid\") to ID and say which it is now."
  (brix-video-mpv-command "set" property id)
  (let* ((type (if (equal property "sid") "sub" "audio"))
         (track (cl-find id (brix-video-mpv--tracks (brix-video-mpv-value "track-list") type)
                         :key (lambda (tr) (cdr (assoc "id" tr))))))
    (message "%s: %s" (if (equal type "sub") "Subtitles" "Audio")
             (if track (brix-video-mpv--track-label track) "none"))))

(defun brix-video-mpv-select-subtitle (id)
  "Show the subtitle track ID (\"no\" for none), chosen with completion."
  (interactive (list (brix-video-mpv--read-track "sub" "Subtitles: ")))
  (brix-video-mpv--player-or-error)
  (brix-video-mpv--select-track "sid" id))

(defun brix-video-mpv-select-audio (id)
  "Play the audio track ID, chosen with completion."
  (interactive (list (brix-video-mpv--read-track "audio" "Audio track: ")))
  (brix-video-mpv--player-or-error)
  (brix-video-mpv--select-track "aid" id))

(defun brix-video-mpv--cycle-track (type n)
  "Move N tracks of TYPE on (back when N is negative), as mpv cycles them."
  (brix-video-mpv--require-tracks type (if (equal type "sub") 1 2))
  (let ((property (if (equal type "sub") "sub" "audio")))
    (dotimes (_ (abs n))
      (brix-video-mpv-command "cycle" property (if (< n 0) "down" "up")))))

(defun brix-video-mpv-cycle-subtitle (&optional n)
  "Show the next subtitle track (after the last: none); with N, the Nth next."
  (interactive "p")
  (brix-video-mpv--cycle-track "sub" (or n 1)))

(defun brix-video-mpv-cycle-subtitle-back (&optional n)
  "Show the subtitle track before this one; with N, the Nth before."
  (interactive "p")
  (brix-video-mpv--cycle-track "sub" (- (or n 1))))

(defun brix-video-mpv-cycle-audio (&optional n)
  "Play the next audio track; with N, the Nth next."
  (interactive "p")
  (brix-video-mpv--cycle-track "audio" (or n 1)))

(defun brix-video-mpv-toggle-subtitles ()
  "Show or hide the subtitles."
  (interactive)
  (brix-video-mpv--require-tracks "sub")
  (brix-video-mpv-command "cycle" "sub-visibility")
  (message "Subtitles %s"
           (if (brix-video-mpv-property "sub-visibility" 'bool) "shown" "hidden")))

(defun brix-video-mpv--subtitle-file-p (file)
  "Non-nil when FILE is a folder or a subtitle file (SRT, VTT, ASS, SSA, SUB)."
  (or (file-directory-p file)
      (string-match-p "\\.\\(srt\\|vtt\\|ass\\|ssa\\|sub\\)\\'" (downcase file))))

(defun brix-video-mpv-add-subtitle (file)
  "Load the subtitle FILE (SRT, VTT, ASS) and show it."
  (interactive
   (progn (brix-video-mpv--player-or-error)
          (list (read-file-name "Subtitle file: " nil nil t nil
                                #'brix-video-mpv--subtitle-file-p))))
  (brix-video-mpv--player-or-error)
  (let ((file (expand-file-name file)))
    (unless (file-readable-p file)
      (user-error "Cannot read %s" file))
    (condition-case err
        (brix-video-mpv-command "sub-add" file "select")
      (brix-video-mpv-error
       (user-error "Cannot load subtitles from %s (%s)" (abbreviate-file-name file)
                   (error-message-string err))))
    (message "Subtitles from %s" (abbreviate-file-name file))))

(defun brix-video-mpv--shift-subtitles (seconds)
  "Move the subtitles SECONDS later (earlier when negative) and say by how much."
  (brix-video-mpv--require-tracks "sub")
  (brix-video-mpv-command "add" "sub-delay" seconds)
  (let ((delay (brix-video-mpv-property "sub-delay" 'float)))
    (message "Subtitle delay %+.0f ms" (* 1000 (or delay 0)))))

(defun brix-video-mpv-subtitle-later (&optional n)
  "Show the subtitles `brix-video-mpv-subtitle-delay-step' seconds later.
With N, N times that."
  (interactive "p")
  (brix-video-mpv--shift-subtitles (* (or n 1) brix-video-mpv-subtitle-delay-step)))

(defun brix-video-mpv-subtitle-earlier (&optional n)
  "Show the subtitles `brix-video-mpv-subtitle-delay-step' seconds earlier.
With N, N times that."
  (interactive "p")
  (brix-video-mpv--shift-subtitles (- (* (or n 1) brix-video-mpv-subtitle-delay-step))))

(defun brix-video-mpv--selected-track (track-list type id)
  "The track of TYPE in TRACK-LIST whose id is ID, or nil."
  (and (integerp id)
       (cl-find id (brix-video-mpv--tracks track-list type)
                :key (lambda (tr) (cdr (assoc "id" tr))))))

(defun brix-video-mpv--track-short-name (track)
  "TRACK's language, else its title, else its number."
  (let ((lang (cdr (assoc "lang" track))) (title (cdr (assoc "title" track))))
    (cond ((and (stringp lang) (not (equal lang ""))) lang)
          ((and (stringp title) (not (equal title ""))) (truncate-string-to-width title 12 nil nil "…"))
          (t (format "#%s" (cdr (assoc "id" track)))))))

(defun brix-video-mpv--tracks-text (track-list aid sid visible)
  "The mode line's words on tracks: TRACK-LIST, AID, SID and subtitles VISIBLE.
The audio track shows when there are several; subtitles when there are any."
  (let ((audio (brix-video-mpv--tracks track-list "audio"))
        (subs (brix-video-mpv--tracks track-list "sub")))
    (concat
     (when (cdr audio)
       (let ((track (brix-video-mpv--selected-track track-list "audio" aid)))
         (concat " audio " (if track (brix-video-mpv--track-short-name track) "off"))))
     (when subs
       (let ((track (brix-video-mpv--selected-track track-list "sub" sid)))
         (concat " sub " (cond ((not track) "off")
                               ((not visible) (concat (brix-video-mpv--track-short-name track)
                                                      " hidden"))
                               (t (brix-video-mpv--track-short-name track)))))))))

(defun brix-video-mpv--track-summary (track-list)
  "A description of the tracks in TRACK-LIST, for `brix-video-mpv-info'."
  (mapconcat (lambda (type)
               (let ((tracks (brix-video-mpv--tracks track-list type)))
                 (format "%s: %s" (if (equal type "sub") "subtitles" "audio tracks")
                         (if tracks
                             (mapconcat #'brix-video-mpv--track-label tracks "; ")
                           "none"))))
             '("audio" "sub")
             "\n"))

;;;; Chapters

(defun brix-video-mpv--chapter-candidates (chapter-list)
  "Completion candidates (LABEL . INDEX) for the chapters in CHAPTER-LIST.
CHAPTER-LIST is mpv's chapter-list property: alists with a title and a time."
  (let ((index -1))
    (mapcar (lambda (chapter)
              (setq index (1+ index))
              (let ((title (cdr (assoc "title" chapter)))
                    (time (cdr (assoc "time" chapter))))
                (cons (format "%d. %s (%s)" (1+ index)
                              (if (and (stringp title) (not (equal title "")))
                                  (brix-video-mpv--clean-text title)
                                (format "Chapter %d" (1+ index)))
                              (brix-video-mpv-format-time (and (numberp time) time)))
                      index)))
            (and (listp chapter-list) chapter-list))))

(defun brix-video-mpv--require-chapters ()
  "The current player's chapters, or a `user-error' when it has none."
  (brix-video-mpv--player-or-error)
  (or (let ((chapters (brix-video-mpv-value "chapter-list"))) (and (consp chapters) chapters))
      (user-error "This video has no chapters")))

(defun brix-video-mpv-next-chapter (&optional n)
  "Go to the next chapter; with N, N chapters on (back when negative)."
  (interactive "p")
  (brix-video-mpv--require-chapters)
  (brix-video-mpv-command "add" "chapter" (or n 1)))

(defun brix-video-mpv-previous-chapter (&optional n)
  "Go to the start of this chapter's predecessor; with N, N chapters back."
  (interactive "p")
  (brix-video-mpv-next-chapter (- (or n 1))))

(defun brix-video-mpv-select-chapter (index)
  "Go to chapter INDEX (counted from 0), chosen by title with completion."
  (interactive
   (let* ((candidates (brix-video-mpv--chapter-candidates (brix-video-mpv--require-chapters)))
          (current (brix-video-mpv-value "chapter"))
          (default (car (rassoc current candidates)))
          (choice (completing-read "Chapter: " candidates nil t nil nil default)))
     (list (cdr (assoc choice candidates)))))
  (brix-video-mpv--require-chapters)
  (brix-video-mpv-command "set" "chapter" index))

(defun brix-video-mpv--chapter-text (chapter-list chapter)
  "The mode line's words on the chapter: CHAPTER (an index) of CHAPTER-LIST."
  (when (and (consp chapter-list) (integerp chapter) (>= chapter 0)
             (< chapter (length chapter-list)))
    (let ((title (cdr (assoc "title" (nth chapter chapter-list)))))
      (format " ch %d/%d%s" (1+ chapter) (length chapter-list)
              (if (and (stringp title) (not (equal title "")))
                  (concat " " (truncate-string-to-width title 24 nil nil "…"))
                "")))))

;;;; A time

(defun brix-video-mpv--parse-target (text position duration)
  "The time in seconds that TEXT names, or nil when it names none.
TEXT is a time (\"1:02:03\", \"75\"), a move from POSITION (\"+30\",
\"-1:00\") or a share of DURATION (\"50%\").  The answer lies between 0
and DURATION (when known)."
  (let* ((text (string-trim text))
         (seconds
          (cond ((string-match "\\`\\([0-9]+\\(?:\\.[0-9]*\\)?\\)[ \t]*%\\'" text)
                 (and (numberp duration)
                      (* duration (/ (string-to-number (match-string 1 text)) 100.0))))
                ((string-match "\\`\\([-+]\\)[ \t]*\\(.+\\)\\'" text)
                 (let* ((sign (match-string 1 text))
                        (step (brix-video-mpv-parse-time (match-string 2 text))))
                   (and step (numberp position)
                        (if (equal sign "+") (+ position step) (- position step)))))
                (t (brix-video-mpv-parse-time text)))))
    (and (numberp seconds)
         (max 0 (if (numberp duration) (min seconds duration) seconds)))))

(defun brix-video-mpv-go-to-time (time)
  "Seek exactly to TIME, a string read in the minibuffer.
TIME is a time (1:02:03, 2:03.5, 75), a move from the position (+30,
-10, -1:00) or a share of the duration (50%)."
  (interactive
   (progn (brix-video-mpv--player-or-error)
          (list (read-string "Go to (1:02:03, 75, +30, -10, 50%): "))))
  (brix-video-mpv--player-or-error)
  (let ((seconds (brix-video-mpv--parse-target time (brix-video-mpv-position)
                                               (brix-video-mpv-duration))))
    (unless seconds
      (user-error "Not a time: %S (try 1:02:03, 75, +30, -10 or 50%%)" time))
    (brix-video-mpv-seek-to seconds)
    (message "Going to %s" (brix-video-mpv-format-time seconds))
    seconds))

;;;; Loops

(defun brix-video-mpv--ab-loop-state (a b)
  "The A-B loop's state from mpv's ab-loop-a A and ab-loop-b B.
`none', `a' (the start set) or `ab' (both ends set)."
  (cond ((and (brix-video-mpv--time-value a) (brix-video-mpv--time-value b)) 'ab)
        ((brix-video-mpv--time-value a) 'a)
        (t 'none)))

(defun brix-video-mpv--ab-loop-step (a b position)
  "The properties to set for the next A-B loop step, as ((NAME . VALUE) ...).
A and B are the loop's ends now, POSITION the position: none set, A is
set here; A set, B is set here; both set, both are cleared."
  (pcase (brix-video-mpv--ab-loop-state a b)
    ('none `(("ab-loop-a" . ,position)))
    ('a (if (< position (brix-video-mpv--time-value a))
            ;; B before A: the ends swap, so the loop still runs forward.
            `(("ab-loop-b" . ,(brix-video-mpv--time-value a)) ("ab-loop-a" . ,position))
          `(("ab-loop-b" . ,position))))
    (_ '(("ab-loop-a" . "no") ("ab-loop-b" . "no")))))

(defun brix-video-mpv-ab-loop ()
  "Set the A-B loop's start here, then its end, then clear it."
  (interactive)
  (brix-video-mpv--player-or-error)
  (let* ((a (brix-video-mpv-property "ab-loop-a"))
         (b (brix-video-mpv-property "ab-loop-b"))
         (position (or (brix-video-mpv-property "time-pos" 'float)
                       (user-error "No position to loop from yet")))
         (steps (brix-video-mpv--ab-loop-step a b position)))
    (pcase-dolist (`(,name . ,value) steps)
      (brix-video-mpv-command "set" name value))
    (pcase (brix-video-mpv--ab-loop-state (brix-video-mpv-property "ab-loop-a")
                                          (brix-video-mpv-property "ab-loop-b"))
      ('a (message "Loop from %s: %s again sets its end"
                   (brix-video-mpv-format-time position)
                   (substitute-command-keys "\\<brix-video-mpv-mode-map>\\[brix-video-mpv-ab-loop]")))
      ('ab (message "Looping %s" (brix-video-mpv--loop-text (brix-video-mpv-property "ab-loop-a")
                                                            (brix-video-mpv-property "ab-loop-b")
                                                            nil)))
      (_ (message "A-B loop cleared")))))

(defun brix-video-mpv-loop-file ()
  "Play the file over and over, or stop doing so."
  (interactive)
  (brix-video-mpv--player-or-error)
  (let ((on (brix-video-mpv--true-p (brix-video-mpv-property "loop-file" 'string))))
    (brix-video-mpv-command "set" "loop-file" (if on "no" "inf"))
    (message (if on "Loop off" "Looping the file"))))

(defun brix-video-mpv--loop-text (a b loop-file)
  "The mode line's words on loops: the A-B loop's ends A and B, and LOOP-FILE."
  (concat (pcase (brix-video-mpv--ab-loop-state a b)
            ('ab (format " A-B %s-%s" (brix-video-mpv-format-time (brix-video-mpv--time-value a))
                         (brix-video-mpv-format-time (brix-video-mpv--time-value b))))
            ('a (format " A %s-" (brix-video-mpv-format-time (brix-video-mpv--time-value a))))
            (_ ""))
          (if (brix-video-mpv--true-p loop-file) " loop" "")))

;;;; Fullscreen

(defconst brix-video-mpv--fullscreen-parameters
  '(fullscreen menu-bar-lines tool-bar-lines tab-bar-lines vertical-scroll-bars
               horizontal-scroll-bars)
  "Frame parameters that fullscreen changes and restores.")

(defun brix-video-mpv--fullscreen-frame (buffer)
  "The frame where BUFFER is alone in fullscreen, or nil."
  (cl-find-if (lambda (frame)
                (eq (car (frame-parameter frame 'brix-video-mpv-fullscreen)) buffer))
              (frame-list)))

(defun brix-video-mpv-fullscreen ()
  "Show the video alone, filling the screen; again, restore the frame as it was."
  (interactive)
  (let ((frame (brix-video-mpv--fullscreen-frame (current-buffer))))
    (if frame
        (brix-video-mpv--leave-fullscreen frame)
      (unless (and (derived-mode-p 'brix-video-mpv-mode) brix-video-mpv-player)
        (user-error "No video player in this buffer"))
      (let ((frame (selected-frame))
            (window (selected-window)))
        (when (frame-parameter frame 'brix-video-mpv-fullscreen)
          ;; Another video fills this frame: it gives way first.
          (brix-video-mpv--leave-fullscreen frame))
        (unless (eq (window-buffer window) (current-buffer))
          (setq window (or (get-buffer-window (current-buffer) frame)
                           (user-error "The video is not in a window of this frame"))))
        (set-frame-parameter
         frame 'brix-video-mpv-fullscreen
         (list (current-buffer) (current-window-configuration frame)
               (mapcar (lambda (p) (cons p (frame-parameter frame p)))
                       brix-video-mpv--fullscreen-parameters)
               (list (frame-text-width frame) (frame-text-height frame)
                     (frame-position frame))))
        (add-hook 'kill-buffer-hook #'brix-video-mpv--leave-fullscreen-of-buffer nil t)
        (select-window window)
        (let ((ignore-window-parameters t))
          (delete-other-windows window))
        (modify-frame-parameters frame '((menu-bar-lines . 0) (tool-bar-lines . 0)
                                         (tab-bar-lines . 0) (vertical-scroll-bars)
                                         (horizontal-scroll-bars) (fullscreen . fullboth)))
        (message "%s" (substitute-command-keys
                       "\\<brix-video-mpv-mode-map>\\[brix-video-mpv-fullscreen] \
or \\[brix-video-mpv-quit] leaves fullscreen"))))))

(defun brix-video-mpv--leave-fullscreen (frame)
  "Give FRAME back its windows and decorations from before fullscreen."
  (let ((saved (frame-parameter frame 'brix-video-mpv-fullscreen)))
    (set-frame-parameter frame 'brix-video-mpv-fullscreen nil)
    (when (and saved (frame-live-p frame))
      (pcase-let ((`(,buffer ,config ,parameters (,width ,height ,position)) saved))
        (when (buffer-live-p buffer)
          (with-current-buffer buffer
            (remove-hook 'kill-buffer-hook #'brix-video-mpv--leave-fullscreen-of-buffer t)))
        ;; The frame's size first, so the windows come back at their own.
        ;; Without a window manager, Emacs itself made the frame as large
        ;; as the screen, and the size is given back here.
        (modify-frame-parameters frame (list (assq 'fullscreen parameters)))
        (modify-frame-parameters frame (assq-delete-all 'fullscreen (copy-sequence parameters)))
        (unless (cdr (assq 'fullscreen parameters))
          (set-frame-size frame width height t)
          (when (consp position)
            (set-frame-position frame (car position) (cdr position))))
        (set-window-configuration config)))))

(defun brix-video-mpv--leave-fullscreen-of-buffer ()
  "Leave fullscreen when the current buffer fills a frame (it is being killed)."
  (let ((frame (brix-video-mpv--fullscreen-frame (current-buffer))))
    (when frame
      (with-demoted-errors "brix-video-mpv: %S"
        (brix-video-mpv--leave-fullscreen frame)))))

;;;; The mouse and the header line

(defun brix-video-mpv--event-buffer (event)
  "Make the buffer of the window EVENT happened in current; return it."
  (let ((window (posn-window (event-start event))))
    (when (windowp window)
      (set-buffer (window-buffer window)))
    (current-buffer)))

(defun brix-video-mpv-mouse-pause (event)
  "Pause or resume the video clicked on with EVENT; its window is selected."
  (interactive "e")
  (let ((window (posn-window (event-start event))))
    (when (and (windowp window) (window-live-p window))
      (select-window window)))
  (with-current-buffer (brix-video-mpv--event-buffer event)
    (brix-video-mpv-pause)))

(defun brix-video-mpv-mouse-seek-forward (event)
  "Seek `brix-video-mpv-seek-step' forward in the video under the wheel EVENT."
  (interactive "e")
  (with-current-buffer (brix-video-mpv--event-buffer event)
    (brix-video-mpv-seek-forward 1)))

(defun brix-video-mpv-mouse-seek-backward (event)
  "Seek `brix-video-mpv-seek-step' back in the video under the wheel EVENT."
  (interactive "e")
  (with-current-buffer (brix-video-mpv--event-buffer event)
    (brix-video-mpv-seek-backward 1)))

(defvar-local brix-video-mpv--header-cache nil
  "The header line last made and what from: [STATE SECOND DURATION WIDTH TEXT].")

(defun brix-video-mpv--progress-bar (position duration width)
  "A progress bar WIDTH characters wide for POSITION of DURATION seconds.
Each character carries the property `brix-video-mpv-time', the time in
seconds that a click on it seeks to."
  (let* ((width (max 1 width))
         (done (if (and (numberp position) (numberp duration) (> duration 0))
                   (min width (max 0 (round (* width (/ position duration)))))
                 0))
         (bar (concat (make-string done ?━) (make-string (- width done) ?─))))
    (put-text-property 0 done 'face 'brix-video-mpv-progress-done bar)
    (put-text-property done width 'face 'brix-video-mpv-progress-left bar)
    (when (and (numberp duration) (> duration 0))
      (dotimes (i width)
        (put-text-property i (1+ i) 'brix-video-mpv-time (* duration (/ (+ i 0.5) width)) bar)))
    bar))

(defun brix-video-mpv--header-text (state position duration width)
  "The header line for STATE, POSITION and DURATION, WIDTH characters wide."
  (let* ((left (format " %s %s " (if (eq state 'playing) "▶" "‖")
                       (brix-video-mpv-format-time (and (numberp position) position))))
         (right (format " %s " (brix-video-mpv-format-time (and (numberp duration) duration))))
         (bar (max 1 (- width (string-width left) (string-width right)))))
    (concat left
            (propertize (brix-video-mpv--progress-bar position duration bar)
                        'help-echo "mouse-1: seek here"
                        'mouse-face 'highlight)
            right)))

(defun brix-video-mpv--header-line ()
  "The current player buffer's header line, made again only when it changed.
Redisplay asks for it with every frame shown: the usual answer is the
one made before, found without making any garbage."
  (when (and brix-video-mpv-header-line brix-video-mpv-player)
    (let* ((duration (brix-video-mpv-value "duration"))
           (position (brix-video-mpv-value "time-pos"))
           (second (and (numberp position) (floor position)))
           (state (brix-video-mpv-state))
           (width (window-total-width))
           (cache brix-video-mpv--header-cache))
      (if (and cache (eq (aref cache 0) state) (eql (aref cache 1) second)
               (eql (aref cache 2) duration) (eql (aref cache 3) width))
          (aref cache 4)
        (let ((text (if (memq state '(playing paused finished))
                        (brix-video-mpv--header-text state position duration width)
                      "")))
          (setq brix-video-mpv--header-cache (vector state second duration width text))
          text)))))

(defun brix-video-mpv-mouse-seek-to (event)
  "Seek to the time of the progress bar's point clicked with EVENT."
  (interactive "e")
  (let* ((posn (event-start event))
         (object (posn-string posn)))
    (with-current-buffer (brix-video-mpv--event-buffer event)
      (brix-video-mpv--player-or-error)
      (let ((time (and (consp object) (stringp (car object)) (integerp (cdr object))
                       (< (cdr object) (length (car object)))
                       (get-text-property (cdr object) 'brix-video-mpv-time (car object)))))
        (when time
          (brix-video-mpv-seek-to time)
          (setq brix-video-mpv--header-cache nil)
          (message "Going to %s" (brix-video-mpv-format-time time)))))))

;;;; What the mode line says

(defvar-local brix-video-mpv--no-audio-output nil
  "Non-nil when the video has sound but no audio device plays it.")

(defvar-local brix-video-mpv--no-audio-said nil
  "Non-nil once this buffer said that no audio device plays its sound.")

(defvar-local brix-video-mpv--progress nil
  "(POSITION . TIME): the position last seen moving and when it was seen.")

(defvar-local brix-video-mpv--stalled nil
  "`stalled' or `buffering' while a playing video makes no progress, else nil.")

(defun brix-video-mpv--controls-mode-line ()
  "The mode line's words on tracks, chapter, loops, sound and progress."
  (when brix-video-mpv-player
    (let* ((value #'brix-video-mpv-value)
           (text (concat
                  (if brix-video-mpv--no-audio-output " no sound" "")
                  (brix-video-mpv--chapter-text (funcall value "chapter-list")
                                                (funcall value "chapter"))
                  (brix-video-mpv--tracks-text (funcall value "track-list") (funcall value "aid")
                                               (funcall value "sid")
                                               (funcall value "sub-visibility"))
                  (let ((delay (funcall value "sub-delay")))
                    (if (and (numberp delay) (>= (abs delay) 0.0005))
                        (format " sub %+.1fs" delay)
                      ""))
                  (brix-video-mpv--loop-text (funcall value "ab-loop-a")
                                             (funcall value "ab-loop-b")
                                             (funcall value "loop-file")))))
      ;; Titles and languages come from the file: no control characters.
      (string-trim-left (brix-video-mpv--clean-text text)))))

;;;; Following the player

(defun brix-video-mpv--failure-lines (source reason)
  "The card's lines for SOURCE that failed for REASON, with what to do next."
  (list "Cannot play"
        (and source (truncate-string-to-width source 100 nil nil "…"))
        (or reason "cannot be played")
        (substitute-command-keys
         "\\<brix-video-mpv-mode-map>\\[brix-video-mpv-open] opens another source, \
\\[brix-video-mpv-play-again] tries this one again")))

(defun brix-video-mpv--show-failure ()
  "Say in the current player buffer's body why its source failed.
The card stays until another source plays."
  (brix-video-mpv-show-card
   (brix-video-mpv--failure-lines (brix-video-mpv-source) brix-video-mpv--error)
   'failure))

(defun brix-video-mpv--controls-event (event)
  "Follow EVENT of the current buffer's player.
See `brix-video-mpv-event-functions'."
  (pcase (plist-get event :event)
    ('start-file
     (setq brix-video-mpv--no-audio-output nil
           brix-video-mpv--progress nil
           brix-video-mpv--stalled nil
           brix-video-mpv--header-cache nil))
    ('playback-restart (brix-video-mpv--check-audio-output))
    ('property-change
     (when (and brix-video-mpv--no-audio-output
                (equal (plist-get event :name) "current-ao")
                (plist-get event :data))
       (setq brix-video-mpv--no-audio-output nil)))))

(defun brix-video-mpv--check-audio-output ()
  "Note, and say once per buffer, when the video's sound has no audio device."
  (let ((tracks (brix-video-mpv--tracks (brix-video-mpv-value "track-list") "audio")))
    ;; libmpv drops the audio track when no device opens, so the
    ;; user's own choice is read from the option, not the track.
    (setq brix-video-mpv--no-audio-output
          (and tracks
               (brix-video-mpv--true-p (brix-video-mpv-property "options/aid" 'string))
               (not (brix-video-mpv-property "current-ao" 'string))))
    (when (and brix-video-mpv--no-audio-output (not brix-video-mpv--no-audio-said))
      (setq brix-video-mpv--no-audio-said t)
      (message "No audio output: the video plays without sound (no sound device, or mpv's \
`ao' option names none)"))))

(defun brix-video-mpv--controls-state (_old new)
  "Follow the current buffer's player into state NEW."
  (pcase new
    ;; Both a source libmpv refused at once and one whose end-file said
    ;; why come here, before the event's own hooks run.
    ('failed (brix-video-mpv--show-failure))
    ('loading (when (eq brix-video-mpv--card-kind 'failure)
                (brix-video-mpv-show-card nil)))
    ('playing (brix-video-mpv--watch-progress t)))
  (unless (eq new 'playing)
    (setq brix-video-mpv--stalled nil)))

;; Progress: a slow watch, while any video plays, on the position followed.

(defvar brix-video-mpv--progress-timer nil
  "The timer that watches playing videos for progress, or nil.")

(defun brix-video-mpv--stall-state (state position progress now paused-for-cache seeking)
  "`stalled', `buffering' or nil for a player in STATE at POSITION at time NOW.
PROGRESS is (POSITION . TIME) last seen moving; PAUSED-FOR-CACHE and
SEEKING are mpv's flags.  Return (STALL . PROGRESS) with PROGRESS updated."
  (let ((progress (if (or (not (eq state 'playing)) (not (numberp position)) (null progress)
                          (not (equal position (car progress))))
                      (cons position now)
                    progress)))
    (cons (cond ((not (eq state 'playing)) nil)
                ((brix-video-mpv--true-p paused-for-cache) 'buffering)
                ((< (- now (cdr progress)) brix-video-mpv-stall-seconds) nil)
                ((brix-video-mpv--true-p seeking) 'buffering)
                (t 'stalled))
          progress)))

(defun brix-video-mpv--watch-progress (&optional start)
  "Check each playing video's progress; START the watch when not running.
The watch stops once no video plays."
  (if start
      (unless brix-video-mpv--progress-timer
        (setq brix-video-mpv--progress-timer
              (run-with-timer 0.5 0.5 #'brix-video-mpv--watch-progress)))
    (let ((now (float-time)) (playing nil))
      (dolist (buffer (brix-video-mpv-buffers))
        (with-current-buffer buffer
          (with-demoted-errors "brix-video-mpv: %S"
            ;; A buffer in no window may have its values followed less
            ;; often: it is judged once it shows again.
            (let* ((state (and (get-buffer-window buffer t) (brix-video-mpv-state)))
                   (result (brix-video-mpv--stall-state
                            state (brix-video-mpv-value "time-pos") brix-video-mpv--progress now
                            (brix-video-mpv-value "paused-for-cache")
                            (brix-video-mpv-value "seeking"))))
              (when (eq (brix-video-mpv-state) 'playing) (setq playing t))
              (setq brix-video-mpv--progress (cdr result))
              (unless (eq (car result) brix-video-mpv--stalled)
                (setq brix-video-mpv--stalled (car result))
                (brix-video-mpv--update-status now))))))
      (unless playing
        (cancel-timer brix-video-mpv--progress-timer)
        (setq brix-video-mpv--progress-timer nil)))))

(defun brix-video-mpv--controls-setup ()
  "Set up the current player buffer for these commands: header line, hooks."
  (setq-local header-line-format
              (and brix-video-mpv-header-line '(:eval (brix-video-mpv--header-line)))))

(add-hook 'brix-video-mpv-mode-hook #'brix-video-mpv--controls-setup)
(add-hook 'brix-video-mpv-event-functions #'brix-video-mpv--controls-event)
(add-hook 'brix-video-mpv-state-change-functions #'brix-video-mpv--controls-state)
(add-hook 'brix-video-mpv-mode-line-segments #'brix-video-mpv--controls-mode-line t)

(provide 'brix-video-mpv-controls)
;;; brix-video-mpv-controls.el ends here
