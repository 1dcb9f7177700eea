;;; brix-video-mpv-transcript.el --- A video's subtitles as a buffer that follows playback  -*- lexical-binding: t -*-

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

;; `M-x brix-video-mpv-transcript' shows the subtitles of the video a
;; player buffer plays as a buffer of timed lines.  They come from the
;; subtitle file mpv loaded, from an SRT or WebVTT file beside the video,
;; or from a text track inside it (extracted with ffmpeg, when it is
;; installed).  The line being said is highlighted as the video plays.
;; In the transcript:
;;
;;   RET        play from this line
;;   w          copy this line into the note as a quote with its link
;;   n p        next / previous line
;;   g          read the subtitles again
;;   q          quit
;;
;; It is plain text, so isearch and occur work on it.

;;; Code:

(require 'cl-lib)
(require 'subr-x)
(require 'brix-video-mpv)

(declare-function brix-video-mpv-org-make-link "brix-video-mpv-org"
                  (source start &optional end directory))
(declare-function brix-video-mpv-org--note-directory "brix-video-mpv-org" ())
(declare-function org-link-make-string "ol" (link &optional description))
(defvar brix-video-mpv-notes-mode)
(defvar brix-video-mpv-org-last-player)

(defgroup brix-video-mpv-transcript nil
  "Transcripts of videos played by brix-video-mpv."
  :group 'brix-video-mpv
  :prefix "brix-video-mpv-transcript-")

(defcustom brix-video-mpv-transcript-ffmpeg "ffmpeg"
  "The ffmpeg program that extracts text tracks from videos, or nil for none."
  :type '(choice (const :tag "None" nil) string))

(defcustom brix-video-mpv-transcript-follow t
  "Non-nil: the transcript's window scrolls to the line being said.
A transcript in the selected window is never moved."
  :type 'boolean)

(defface brix-video-mpv-transcript-current
  '((t :inherit highlight :extend t))
  "Face of the transcript's line being said.")

(defface brix-video-mpv-transcript-time
  '((t :inherit shadow))
  "Face of the times in a transcript.")

;;;; Subtitle files

(defun brix-video-mpv-transcript--time (text)
  "Seconds of the SRT or WebVTT time TEXT (\"00:01:02,500\", \"01:02.500\")."
  (brix-video-mpv-parse-time (replace-regexp-in-string "," "." text)))

(defun brix-video-mpv-transcript--clean (text)
  "TEXT of a cue without markup: HTML-like tags, ASS overrides, extra space."
  (let* ((text (replace-regexp-in-string "<[^>\n]*>" "" text))
         (text (replace-regexp-in-string "{\\\\[^}\n]*}" "" text))
         (text (replace-regexp-in-string "[ \t\n]+" " " text)))
    (string-trim
     (replace-regexp-in-string
      "&\\(amp\\|lt\\|gt\\|nbsp\\);"
      (lambda (m) (pcase m ("&amp;" "&") ("&lt;" "<") ("&gt;" ">") (_ " ")))
      text t t))))

(defun brix-video-mpv-transcript-parse (text)
  "The cues of the SRT or WebVTT subtitles TEXT, sorted by start.
Each cue is (START END TEXT), times in seconds.  Cues without text are
left out."
  (let ((cues nil)
        (time "\\([0-9]+:\\)?[0-9]+:[0-9]+[,.][0-9]+")
        (text (replace-regexp-in-string "\r" "" text)))
    (with-temp-buffer
      (insert text)
      (goto-char (point-min))
      (while (re-search-forward
              (concat "^[ \t]*\\(" time "\\)[ \t]*-->[ \t]*\\(" time "\\).*$") nil t)
        (let* ((start-text (match-string 1))
               (end-text (match-string 3))
               (from (min (point-max) (1+ (match-end 0))))
               (start (brix-video-mpv-transcript--time start-text))
               (end (brix-video-mpv-transcript--time end-text)))
          (goto-char from)
          (let ((to (if (re-search-forward "^[ \t]*$" nil 'move) (match-beginning 0) (point-max))))
            (let ((words (brix-video-mpv-transcript--clean (buffer-substring-no-properties from to))))
              (when (and start end (not (string-empty-p words)))
                (push (list start end words) cues)))))))
    (sort (nreverse cues) (lambda (a b) (< (car a) (car b))))))

(defun brix-video-mpv-transcript--read-file (file)
  "The cues of the subtitle FILE, or nil when it has none."
  (with-temp-buffer
    (let ((coding-system-for-read 'utf-8-auto))
      (insert-file-contents file))
    (brix-video-mpv-transcript-parse (buffer-string))))

(defun brix-video-mpv-transcript--text-codec-p (codec)
  "Non-nil when CODEC names a text subtitle codec ffmpeg can write as SRT."
  (member codec '("subrip" "srt" "webvtt" "mov_text" "ass" "ssa" "text")))

(defun brix-video-mpv-transcript--sub-tracks (buffer)
  "The subtitle tracks of player BUFFER, selected ones first, else in order."
  (let ((tracks (brix-video-mpv--tracks (brix-video-mpv-value "track-list" buffer) "sub"))
        (selected (lambda (track) (brix-video-mpv-transcript--get track "selected"))))
    (append (cl-remove-if-not selected tracks) (cl-remove-if selected tracks))))

(defun brix-video-mpv-transcript--get (track key)
  "The value of KEY in TRACK, an mpv node map (an alist)."
  (cdr (assoc key track)))

(defun brix-video-mpv-transcript--beside (source)
  "SRT or WebVTT files beside the local video SOURCE, closest names first."
  (when (and source (file-exists-p source))
    (let* ((dir (file-name-directory source))
           (base (file-name-base source))
           (exact (cl-loop for ext in '("srt" "vtt")
                           for f = (expand-file-name (concat base "." ext) dir)
                           when (file-readable-p f) collect f))
           (other (directory-files dir t (concat "\\`" (regexp-quote base) "\\..*\\.\\(srt\\|vtt\\)\\'"))))
      (append exact (cl-set-difference other exact :test #'string=)))))

(defun brix-video-mpv-transcript-sources (buffer)
  "Where the subtitles of player BUFFER can come from, best first.
Each is (file FILE) or (track FF-INDEX CODEC)."
  (let ((tracks (brix-video-mpv-transcript--sub-tracks buffer))
        (found nil))
    (dolist (track tracks)
      (let ((file (brix-video-mpv-transcript--get track "external-filename")))
        (when (and (stringp file) (string-match-p "\\.\\(srt\\|vtt\\)\\'" file)
                   (file-readable-p file))
          (push (list 'file file) found))))
    (dolist (file (brix-video-mpv-transcript--beside (brix-video-mpv-source buffer)))
      (push (list 'file file) found))
    (dolist (track tracks)
      (let ((index (brix-video-mpv-transcript--get track "ff-index"))
            (codec (brix-video-mpv-transcript--get track "codec")))
        (when (and (not (eq t (brix-video-mpv-transcript--get track "external")))
                   (integerp index) (brix-video-mpv-transcript--text-codec-p codec))
          (push (list 'track index codec) found))))
    (cl-remove-duplicates (nreverse found) :test #'equal :from-end t)))

;;;; The buffer

(defvar-local brix-video-mpv-transcript--player nil "The player buffer this transcript follows.")
(defvar-local brix-video-mpv-transcript--starts nil "The cues' start times, a vector.")
(defvar-local brix-video-mpv-transcript--current nil "The index of the highlighted cue, or nil.")
(defvar-local brix-video-mpv-transcript--overlay nil "The highlight overlay.")
(defvar-local brix-video-mpv-transcript--process nil "A running ffmpeg extraction, or nil.")
(defvar-local brix-video-mpv-transcript--source nil "The source whose subtitles are shown.")

(defvar-local brix-video-mpv-transcript--buffer nil
  "In a player buffer, its transcript buffer, or nil.")

(defvar brix-video-mpv-transcript-mode-map
  (let ((map (make-sparse-keymap)))
    (define-key map (kbd "RET") #'brix-video-mpv-transcript-seek)
    (define-key map [mouse-2] #'brix-video-mpv-transcript-seek)
    (define-key map "w" #'brix-video-mpv-transcript-copy-to-note)
    (define-key map "n" #'next-line)
    (define-key map "p" #'previous-line)
    map)
  "Keys of `brix-video-mpv-transcript-mode'.")

(define-derived-mode brix-video-mpv-transcript-mode special-mode "Transcript"
  "Major mode of a video's transcript: one line per subtitle, with its time.
The line being said is highlighted.
\\{brix-video-mpv-transcript-mode-map}"
  (setq-local truncate-lines nil)
  (setq-local word-wrap t)
  (setq-local revert-buffer-function #'brix-video-mpv-transcript--revert)
  (add-hook 'kill-buffer-hook #'brix-video-mpv-transcript--stop nil t))

(defun brix-video-mpv-transcript--stop ()
  "Stop a running extraction of the current transcript."
  (when (process-live-p brix-video-mpv-transcript--process)
    (delete-process brix-video-mpv-transcript--process))
  (setq brix-video-mpv-transcript--process nil))

(defun brix-video-mpv-transcript--fill (cues)
  "Show CUES in the current transcript buffer."
  (let ((inhibit-read-only t))
    (erase-buffer)
    (dolist (cue cues)
      (let ((start (point)))
        (insert (propertize (brix-video-mpv-format-time (car cue))
                            'face 'brix-video-mpv-transcript-time)
                "  " (nth 2 cue) "\n")
        (put-text-property start (point) 'brix-video-mpv-transcript-cue cue)))
    (setq brix-video-mpv-transcript--starts (vconcat (mapcar #'car cues))
          brix-video-mpv-transcript--current nil)
    (unless brix-video-mpv-transcript--overlay
      (setq brix-video-mpv-transcript--overlay (make-overlay (point-min) (point-min)))
      (overlay-put brix-video-mpv-transcript--overlay 'face 'brix-video-mpv-transcript-current))
    (move-overlay brix-video-mpv-transcript--overlay (point-min) (point-min))
    (goto-char (point-min))
    (set-buffer-modified-p nil))
  (let ((pos (brix-video-mpv-position brix-video-mpv-transcript--player)))
    (when pos (brix-video-mpv-transcript--highlight pos))))

(defun brix-video-mpv-transcript--say (text)
  "Show TEXT instead of the transcript."
  (let ((inhibit-read-only t))
    (erase-buffer)
    (insert text "\n")
    (setq brix-video-mpv-transcript--starts [])))

(defun brix-video-mpv-transcript--extract (source index)
  "Extract the text track with stream INDEX of SOURCE with ffmpeg, then show it."
  (let* ((transcript (current-buffer))
         (out (make-temp-file "brix-video-mpv-sub-" nil ".srt"))
         (stderr (generate-new-buffer " *brix-video-mpv ffmpeg*")))
    (brix-video-mpv-transcript--say "Extracting the subtitles with ffmpeg…")
    (setq brix-video-mpv-transcript--process
          (make-process
           :name "brix-video-mpv-subtitles"
           :command (list brix-video-mpv-transcript-ffmpeg "-nostdin" "-loglevel" "error" "-y"
                          "-i" (expand-file-name source)
                          "-map" (format "0:%d" index) "-f" "srt" out)
           :buffer nil :stderr stderr :noquery t :connection-type 'pipe
           :sentinel
           (lambda (process _event)
             (unless (process-live-p process)
               (let ((cues (and (eq (process-exit-status process) 0)
                                (ignore-errors (brix-video-mpv-transcript--read-file out))))
                     (why (with-current-buffer stderr (string-trim (buffer-string)))))
                 (ignore-errors (delete-file out))
                 (kill-buffer stderr)
                 (when (buffer-live-p transcript)
                   (with-current-buffer transcript
                     (setq brix-video-mpv-transcript--process nil)
                     (if cues
                         (brix-video-mpv-transcript--fill cues)
                       (brix-video-mpv-transcript--say
                        (format "ffmpeg could not extract the subtitles%s"
                                (if (string-empty-p why) "" (concat ": " why))))))))))))))

(defun brix-video-mpv-transcript--load ()
  "Read the current transcript's subtitles from the best source there is."
  (brix-video-mpv-transcript--stop)
  (setq brix-video-mpv-transcript--source
        (brix-video-mpv-source brix-video-mpv-transcript--player))
  (let* ((player brix-video-mpv-transcript--player)
         (source (brix-video-mpv-source player))
         (sources (brix-video-mpv-transcript-sources player))
         (file (cadr (assq 'file sources)))
         (track (assq 'track sources)))
    (cond (file (brix-video-mpv-transcript--fill (brix-video-mpv-transcript--read-file file)))
          ;; ffmpeg reads only a local file: a URL is no file name.
          ((and track source (brix-video-mpv--url-p source))
           (brix-video-mpv-transcript--say
            "The subtitles are inside the stream: only those of a local file are read"))
          ((and track brix-video-mpv-transcript-ffmpeg
                (executable-find brix-video-mpv-transcript-ffmpeg)
                source)
           (brix-video-mpv-transcript--extract source (nth 1 track)))
          (track (brix-video-mpv-transcript--say
                  "The subtitles are inside the video: install ffmpeg to read them"))
          (t (brix-video-mpv-transcript--say "No subtitles found for this video")))))

(defun brix-video-mpv-transcript--revert (&rest _)
  "Read the subtitles again."
  (brix-video-mpv-transcript--load))

;;;###autoload
(defun brix-video-mpv-transcript (&optional player)
  "Show the transcript of PLAYER (a player buffer) in another window.
Interactively, of the current player buffer, or of the player buffer
selected last; return the transcript buffer."
  (interactive)
  (let ((player (or player
                    (and (brix-video-mpv--player-buffer-p (current-buffer)) (current-buffer))
                    (car (brix-video-mpv-buffers))
                    (user-error "No video plays"))))
    (let ((buffer (buffer-local-value 'brix-video-mpv-transcript--buffer player)))
      (unless (buffer-live-p buffer)
        (setq buffer (get-buffer-create
                      (format "*transcript: %s*" (brix-video-mpv--buffer-title player))))
        (with-current-buffer buffer
          (brix-video-mpv-transcript-mode)
          (setq brix-video-mpv-transcript--player player)
          (brix-video-mpv-transcript--load))
        (with-current-buffer player
          (setq brix-video-mpv-transcript--buffer buffer)))
      (unless (get-buffer-window buffer)
        (brix-video-mpv-transcript--display buffer player))
      buffer)))

(defun brix-video-mpv-transcript--display (buffer player)
  "Show the transcript BUFFER of PLAYER without hiding the player.
Below the player's window when there is room, else as `display-buffer'
would, in a window other than the selected one and the player's."
  (let* ((window (get-buffer-window player))
         (below (and window (not (eq window (selected-window)))
                     (ignore-errors (split-window window nil 'below)))))
    (if below
        (progn (set-window-buffer below buffer) below)
      (display-buffer
       buffer
       `((display-buffer-reuse-window display-buffer-pop-up-window
                                      brix-video-mpv-transcript--use-other-window)
         (inhibit-same-window . t)
         (brix-video-mpv-player . ,player))))))

(defun brix-video-mpv-transcript--use-other-window (buffer alist)
  "Show BUFFER in a window that is neither selected nor the player's in ALIST."
  (let* ((player (cdr (assq 'brix-video-mpv-player alist)))
         (window (get-window-with-predicate
                  (lambda (w) (not (or (eq w (selected-window))
                                       (eq (window-buffer w) player)))))))
    (when window
      (window--display-buffer buffer window 'reuse alist))))

;;;; Following playback

(defun brix-video-mpv-transcript--index (starts pos)
  "Return the index of the last start at or before POS, or nil.
STARTS is a sorted vector of times."
  (let ((lo 0) (hi (length starts)))
    ;; The first index whose start is after POS.
    (while (< lo hi)
      (let ((mid (/ (+ lo hi) 2)))
        (if (<= (aref starts mid) pos) (setq lo (1+ mid)) (setq hi mid))))
    (and (> lo 0) (1- lo))))

(defun brix-video-mpv-transcript--highlight (pos)
  "Highlight the current transcript's line said at POS seconds."
  (let ((index (brix-video-mpv-transcript--index brix-video-mpv-transcript--starts pos)))
    (unless (eql index brix-video-mpv-transcript--current)
      (setq brix-video-mpv-transcript--current index)
      (if (null index)
          (move-overlay brix-video-mpv-transcript--overlay (point-min) (point-min))
        (save-excursion
          (goto-char (point-min))
          (forward-line index)
          (move-overlay brix-video-mpv-transcript--overlay (point) (line-beginning-position 2))
          (when brix-video-mpv-transcript-follow
            (let ((line (point)))
              (dolist (window (get-buffer-window-list (current-buffer) nil t))
                (unless (eq window (selected-window))
                  (set-window-point window line))))))))))

(defun brix-video-mpv-transcript--follow (event)
  "Move the highlight of the player's transcript with EVENT's position.
When the player loads another file, read that one's subtitles.  Runs
from `brix-video-mpv-event-functions' in the player's buffer."
  (when (and (eq (plist-get event :event) 'file-loaded)
             (buffer-live-p brix-video-mpv-transcript--buffer))
    (let ((source (brix-video-mpv-source)))
      (with-current-buffer brix-video-mpv-transcript--buffer
        (unless (equal source brix-video-mpv-transcript--source)
          (brix-video-mpv-transcript--load)))))
  (when (and brix-video-mpv-transcript--buffer
             (eq (plist-get event :event) 'property-change)
             (equal (plist-get event :name) "time-pos")
             (numberp (plist-get event :data)))
    (let ((pos (plist-get event :data)))
      (if (buffer-live-p brix-video-mpv-transcript--buffer)
          (with-current-buffer brix-video-mpv-transcript--buffer
            (when brix-video-mpv-transcript--overlay
              (brix-video-mpv-transcript--highlight pos)))
        (setq brix-video-mpv-transcript--buffer nil)))))

(add-hook 'brix-video-mpv-event-functions #'brix-video-mpv-transcript--follow)

(defun brix-video-mpv-transcript-unload-function ()
  "Stop following players when this package is unloaded."
  (remove-hook 'brix-video-mpv-event-functions #'brix-video-mpv-transcript--follow)
  nil)

;;;; Commands

(defun brix-video-mpv-transcript--cue-at-point ()
  "The cue (START END TEXT) on the current line, or a `user-error'."
  (or (get-text-property (line-beginning-position) 'brix-video-mpv-transcript-cue)
      (user-error "No subtitle on this line")))

(defun brix-video-mpv-transcript--live-player ()
  "The player this transcript follows, or a `user-error' when it is gone."
  (let ((player brix-video-mpv-transcript--player))
    (unless (brix-video-mpv--player-buffer-p player)
      (user-error "The video of this transcript is closed"))
    player))

(defun brix-video-mpv-transcript-seek (&optional event)
  "Play the video from the line at point (or clicked with mouse EVENT)."
  (interactive (list last-nonmenu-event))
  (when (and event (mouse-event-p event))
    (posn-set-point (event-end event)))
  (let ((cue (brix-video-mpv-transcript--cue-at-point))
        (player (brix-video-mpv-transcript--live-player)))
    (brix-video-mpv-seek-to (car cue) player)
    (with-current-buffer player (brix-video-mpv--unpause))
    (brix-video-mpv-transcript--highlight (car cue))))

(defun brix-video-mpv-transcript--note ()
  "The note to copy into: the buffer with the notes mode selected last."
  (or (cl-find-if (lambda (b) (buffer-local-value 'brix-video-mpv-notes-mode b))
                  (and (boundp 'brix-video-mpv-notes-mode) (buffer-list)))
      (get-buffer (read-buffer "Copy into note: " nil t
                               (lambda (b)
                                 (with-current-buffer (if (consp b) (cdr b) b)
                                   (derived-mode-p 'org-mode)))))))

(defun brix-video-mpv-transcript-copy-to-note (note)
  "Copy the line at point into NOTE as a quote, with a link to its time.
NOTE is the buffer with `brix-video-mpv-notes-mode' selected last, or
read from the minibuffer; the quote goes where its point is."
  (interactive (list (brix-video-mpv-transcript--note)))
  (require 'brix-video-mpv-org)
  (let* ((cue (brix-video-mpv-transcript--cue-at-point))
         (player (brix-video-mpv-transcript--live-player))
         (source (brix-video-mpv-source player)))
    (with-current-buffer note
      (let ((window (get-buffer-window note t)))
        (when window (goto-char (window-point window)))
        (unless (bolp) (insert "\n"))
        (insert "#+begin_quote\n" (nth 2 cue) "\n"
                (org-link-make-string
                 (brix-video-mpv-org-make-link source (car cue) nil
                                               (brix-video-mpv-org--note-directory))
                 (brix-video-mpv-format-time (car cue)))
                "\n#+end_quote\n")
        (when window (set-window-point window (point)))
        (setq brix-video-mpv-org-last-player player)))
    (message "Copied into %s" (buffer-name note))))

(provide 'brix-video-mpv-transcript)
;;; brix-video-mpv-transcript.el ends here
