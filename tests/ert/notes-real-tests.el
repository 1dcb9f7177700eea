;;; notes-real-tests.el --- video links, notes and transcripts against Debian's libmpv  -*- lexical-binding: t -*-

;; A 12 s clip (25 fps, a key frame each second) and an SRT file beside it,
;; made with ffmpeg in a scratch folder with a note.org.  Links are followed
;; from the note with `org-open-at-point'; the players run with their
;; timers while the tests wait.  Batch Emacs shows no images, so the tests
;; pretend that it does and stub `image-flush'.

;;; Code:

(require 'brix-test)
(require 'org)
(require 'brix-video-mpv-org)
(require 'brix-video-mpv-notes)
(require 'brix-video-mpv-transcript)

(defconst brix-nr-frame 0.04 "One frame of the clip, in seconds.")

(defconst brix-nr-srt
  "1\n00:00:00,500 --> 00:00:02,000\nzero\n\n2\n00:00:02,000 --> 00:00:04,000\ntwo\n\n3
00:00:04,000 --> 00:00:06,000\nfour\n\n4\n00:00:06,000 --> 00:00:08,000\nsix\n\n5
00:00:08,000 --> 00:00:10,000\neight\n\n6\n00:00:10,000 --> 00:00:12,000\nten\n"
  "Subtitles of the clip: the line said from second N names N.")

(defun brix-nr-clip (dir &optional name)
  "A 12 s clip NAME (default clip.mkv) in DIR, with clip.srt beside it."
  (let ((file (expand-file-name (or name "clip.mkv") dir)))
    (unless (file-exists-p file)
      (unless (eq 0 (call-process "ffmpeg" nil nil nil "-nostdin" "-loglevel" "error" "-y"
                                  "-f" "lavfi" "-i" "testsrc2=size=320x180:rate=25:duration=12"
                                  "-c:v" "mpeg4" "-q:v" "5" "-g" "25" file))
        (error "ffmpeg could not make %s" file)))
    (with-temp-file (expand-file-name (concat (file-name-base file) ".srt") dir)
      (insert brix-nr-srt))
    file))

(defvar brix-nr-positions nil "Positions the players reported, newest first, as (BUFFER . SECONDS).")

(defun brix-nr-record (event)
  "Record EVENT's position, when it is one."
  (when (and (eq (plist-get event :event) 'property-change)
             (equal (plist-get event :name) "time-pos")
             (numberp (plist-get event :data)))
    (push (cons (current-buffer) (plist-get event :data)) brix-nr-positions)))

(defmacro brix-nr-with-note (dir &rest body)
  "Run BODY in DIR's note.org, selected, beside nothing; kill players and note after."
  (declare (indent 1))
  `(cl-letf (((symbol-function 'display-images-p) (lambda (&rest _) t))
             ((symbol-function 'image-flush) #'ignore))
     (let ((brix-video-mpv-display 'software)
           (brix-video-mpv-mpv-options '(("ao" . "null")))
           (brix-video-mpv-resume nil)
           (brix-nr-positions nil)
           (note (find-file-noselect (expand-file-name "note.org" ,dir))))
       (add-hook 'brix-video-mpv-event-functions #'brix-nr-record)
       (unwind-protect
           (progn
             (delete-other-windows)
             (switch-to-buffer note)
             (with-current-buffer note ,@body))
         (remove-hook 'brix-video-mpv-event-functions #'brix-nr-record)
         (dolist (b (brix-video-mpv-buffers)) (kill-buffer b))
         (delete-other-windows)
         (with-current-buffer note (set-buffer-modified-p nil))
         (kill-buffer note)))))

(defun brix-nr-follow (link)
  "Insert LINK on a line of its own in the note and follow it; return the player buffer."
  (goto-char (point-max))
  (insert "\n" link)
  (backward-char 2)
  (org-open-at-point)
  (car (brix-video-mpv-buffers)))

(defun brix-nr-first-position (buffer)
  "The first position BUFFER's player reported, waiting for it."
  (brix-test-wait-until (assq buffer brix-nr-positions) 10)
  (cdr (car (last (cl-remove-if-not (lambda (p) (eq (car p) buffer)) brix-nr-positions)))))

(ert-deftest brix-notes-real-follow-links ()
  "A link at 0:07 plays from 7 s in another window; a second link seeks the same player."
  (let ((dir (brix-test-make-dir "notes-real-follow")))
    (brix-nr-clip dir)
    (brix-nr-with-note dir
      (let* ((window (selected-window))
             (player (brix-nr-follow "[[video:clip.mkv::00:00:07]]")))
        (should player)
        (should (equal (brix-video-mpv-source player) (expand-file-name "clip.mkv" dir)))
        ;; The note keeps the selection; the player shows beside it.
        (should (eq (selected-window) window))
        (should (eq (window-buffer window) note))
        (should (get-buffer-window player))
        (let ((first (brix-nr-first-position player)))
          (should (<= (abs (- first 7)) brix-nr-frame)))
        (should (brix-test-wait-until (> (or (brix-video-mpv-position player) 0) 7.3) 10))
        ;; The same video again: the same player seeks, nothing reloads.
        (setq brix-nr-positions nil)
        (let ((events nil))
          (let ((watch (lambda (e) (push (plist-get e :event) events))))
            (add-hook 'brix-video-mpv-event-functions watch)
            (unwind-protect
                (should (eq (brix-nr-follow "[[video:./clip.mkv::0:02.000][again]]") player))
              (remove-hook 'brix-video-mpv-event-functions watch))
            (should (equal (brix-video-mpv-buffers) (list player)))
            (should (eq (selected-window) window))
            (should (brix-test-wait-until
                     (let ((pos (brix-video-mpv-position player))) (and pos (< pos 4))) 10))
            (should (>= (brix-video-mpv-position player) (- 2 brix-nr-frame)))
            (should-not (memq 'start-file events))))
        (should (eq brix-video-mpv-org-last-player player))))))

(ert-deftest brix-notes-real-range-stops ()
  "A range plays from its start and pauses at its end."
  (let ((dir (brix-test-make-dir "notes-real-range")))
    (brix-nr-clip dir)
    (brix-nr-with-note dir
      ;; Positions a second apart: the stop must not wait for the next one.
      (let* ((brix-video-mpv-status-interval 1.0)
             (player (brix-nr-follow "[[video:clip.mkv::00:00:03-00:00:04.500]]")))
        (should (<= (abs (- (brix-nr-first-position player) 3)) brix-nr-frame))
        (should (brix-test-wait-until (brix-video-mpv-paused-p player) 10))
        (let ((pos (brix-video-mpv-position player)))
          (should (<= (- 4.5 brix-nr-frame) pos (+ 4.5 (* 2 brix-nr-frame)))))
        ;; Another range of the same player (positions are read every
        ;; quarter second: stopping on them alone would miss either end).
        (should (eq (brix-nr-follow "[[video:clip.mkv::00:00:06.100-00:00:07.300]]") player))
        (should (brix-test-wait-until (not (brix-video-mpv-paused-p player)) 10))
        (should (brix-test-wait-until (brix-video-mpv-paused-p player) 10))
        (let ((pos (brix-video-mpv-position player)))
          (should (<= (- 7.3 brix-nr-frame) pos (+ 7.3 (* 2 brix-nr-frame)))))
        ;; Playing on from there is not stopped again.
        (with-current-buffer player (brix-video-mpv-set-property "pause" nil))
        (should (brix-test-wait-until (> (or (brix-video-mpv-position player) 0) 8) 10))
        (should-not (brix-video-mpv-paused-p player))))))

(ert-deftest brix-notes-real-range-loops ()
  "With the loop option, a range plays again from its start until a link elsewhere."
  (let ((dir (brix-test-make-dir "notes-real-loop")))
    (brix-nr-clip dir)
    (brix-nr-with-note dir
      (let* ((brix-video-mpv-org-range-action 'loop)
             (player (brix-nr-follow "[[video:clip.mkv::00:00:02-00:00:03]]")))
        (should (brix-test-wait-until (> (or (brix-video-mpv-position player) 0) 2.7) 10))
        (should (brix-test-wait-until (< (or (brix-video-mpv-position player) 9) 2.5) 10))
        (should-not (brix-video-mpv-paused-p player))
        ;; A link elsewhere ends the loop.
        (brix-nr-follow "[[video:clip.mkv::00:00:05]]")
        (should (brix-test-wait-until (> (or (brix-video-mpv-position player) 0) 6.2) 10))))))

(ert-deftest brix-notes-real-insert-link ()
  "The notes mode inserts a link to the moment, rewound, that leads back there."
  (let ((dir (brix-test-make-dir "notes-real-insert")))
    (brix-nr-clip dir)
    (brix-nr-with-note dir
      (brix-video-mpv-notes-mode 1)
      (let ((player (brix-nr-follow "[[video:clip.mkv::00:00:05]]"))
            (brix-video-mpv-notes-rewind 2)
            (brix-video-mpv-notes-pause-while-inserting t))
        (should (brix-test-wait-until (> (or (brix-video-mpv-position player) 0) 5.5) 10))
        (goto-char (point-max))
        (insert "\n")
        (brix-video-mpv-insert-link)
        (should (brix-video-mpv-paused-p player))
        (let ((paused-at (brix-video-mpv-position player)))
          (should (looking-back "\\[\\[video:clip\\.mkv::\\(00:00:0[0-9]\\.[0-9]+\\)\\]\\[[0-9:]+\\]\\] "
                                (line-beginning-position)))
          (let ((linked (brix-video-mpv-parse-time (match-string 1))))
            (should (< (abs (- linked (- paused-at 2))) 0.01))))))))

(ert-deftest brix-notes-real-insert-subtitle ()
  "The subtitle on screen goes into the note after a link to its moment."
  (let ((dir (brix-test-make-dir "notes-real-subtitle")))
    (brix-nr-clip dir)
    (brix-nr-with-note dir
      (let ((player (brix-nr-follow "[[video:clip.mkv::00:00:04.500]]"))
            (brix-video-mpv-notes-pause-while-inserting t))
        (should (brix-test-wait-until (> (or (brix-video-mpv-position player) 0) 4.6) 10))
        (goto-char (point-max))
        (insert "\n")
        (brix-video-mpv-notes-insert-subtitle)
        (should (brix-video-mpv-paused-p player))
        (should (string-match-p "^\\[\\[video:clip\\.mkv::00:00:0[45]\\.[0-9]+\\]\\[0:0[45]\\]\\] four\n\\'"
                                (buffer-string)))))))

(ert-deftest brix-notes-real-transcript ()
  "The transcript highlights the line being said, and RET plays from a line."
  (let ((dir (brix-test-make-dir "notes-real-transcript")))
    (brix-nr-clip dir)
    (brix-nr-with-note dir
      (let* ((player (brix-nr-follow "[[video:clip.mkv::00:00:01]]"))
             (transcript (brix-video-mpv-transcript player)))
        (cl-flet ((current ()
                    (with-current-buffer transcript
                      (let ((ov brix-video-mpv-transcript--overlay))
                        (and ov (< (overlay-start ov) (overlay-end ov))
                             (string-trim (buffer-substring-no-properties
                                           (overlay-start ov) (overlay-end ov))))))))
          (with-current-buffer transcript
            (should (equal (buffer-substring-no-properties (point-min) (line-end-position))
                           "0:00  zero"))
            (should (= (count-lines (point-min) (point-max)) 6)))
          ;; The highlight follows the position.
          (should (brix-test-wait-until (equal (current) "0:02  two") 10))
          (should (>= (brix-video-mpv-position player) 2))
          (should (brix-test-wait-until (equal (current) "0:04  four") 10))
          ;; RET on a line plays from there.
          (with-current-buffer transcript
            (goto-char (point-min))
            (search-forward "eight")
            (brix-video-mpv-transcript-seek))
          (should (brix-test-wait-until
                   (let ((pos (brix-video-mpv-position player))) (and pos (>= pos 8) (< pos 9)))
                   10))
          (should (brix-test-wait-until (equal (current) "0:08  eight") 10))
          ;; w copies the line into the note as a quote with its link.
          (with-current-buffer transcript
            (brix-video-mpv-transcript-copy-to-note note))
          (with-current-buffer note
            (should (string-match-p
                     "#\\+begin_quote\neight\n\\[\\[video:clip\\.mkv::00:00:08\\.000\\]\\[0:08\\]\\]\n#\\+end_quote\n"
                     (buffer-string)))))
        (kill-buffer transcript)))))

(ert-deftest brix-notes-real-transcript-embedded ()
  "Subtitles inside the video are extracted with ffmpeg."
  (skip-unless (executable-find "ffmpeg"))
  (let* ((dir (brix-test-make-dir "notes-real-embedded"))
         (plain (brix-nr-clip dir "plain.mkv"))
         (file (expand-file-name "inside.mkv" dir)))
    (should (eq 0 (call-process "ffmpeg" nil nil nil "-nostdin" "-loglevel" "error" "-y"
                                "-i" plain "-i" (expand-file-name "plain.srt" dir)
                                "-map" "0" "-map" "1" "-c" "copy" "-c:s" "srt" file)))
    (brix-nr-with-note dir
      (let* ((player (brix-nr-follow "[[video:inside.mkv::00:00:03]]"))
             (transcript (progn
                           (should (brix-test-wait-until
                                    (brix-video-mpv-value "track-list" player) 10))
                           (brix-video-mpv-transcript player))))
        (should (brix-test-wait-until
                 (with-current-buffer transcript
                   (string-match-p "\\`0:00  zero\n" (buffer-string)))
                 20))
        (kill-buffer transcript)))))

;;; notes-real-tests.el ends here
