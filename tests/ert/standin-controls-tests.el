;;; standin-controls-tests.el --- the player buffer's keys and what they show, on the stand-in  -*- lexical-binding: t -*-

;; Tracks, chapters, a time typed in, loops, prefix arguments, the mouse,
;; fullscreen, help and the mode line (lisp/brix-video-mpv-controls.el and
;; the core's command table), and what a failed or silent or stalled
;; player shows.  The stand-in records the commands it gets; the followed
;; values it cannot report (track and chapter lists) are given to the
;; buffer as libmpv would report them.

;;; Code:

(require 'brix-test)
(require 'brix-video-mpv)

;; The timers' feed, for a libmpv that can neither observe properties nor
;; wake Lisp; standin-feed-tests.el follows the feed through the wake-up pipe.
(brix-test-use-polling-standin)

(defmacro brix-ct-with-player (var source &rest body)
  "Play SOURCE in a new player buffer bound to VAR, run BODY in it, kill it.
The buffer has read libmpv's state once before BODY."
  (declare (indent 2))
  `(brix-test-with-standin-buffer ,var ,source
     (brix-video-mpv--tick (current-buffer))
     ,@body))

(defun brix-ct-last-command ()
  "The words of the last command the stand-in got from this buffer's player."
  (brix-video-mpv-property "standin-last-command"))

(defun brix-ct-commands-after (thunk)
  "Call THUNK; return the number of commands the player got meanwhile."
  (let ((before (brix-video-mpv-property "standin-command-calls")))
    (funcall thunk)
    (- (brix-video-mpv-property "standin-command-calls") before)))

(defun brix-ct-keys (keys)
  "Run KEYS (a `kbd' string) in the current buffer as typed keys."
  (set-window-buffer (selected-window) (current-buffer))
  (execute-kbd-macro (kbd keys)))

(defconst brix-ct-tracks
  '((("id" . 1) ("type" . "video") ("codec" . "h264") ("selected" . t))
    (("id" . 1) ("type" . "audio") ("lang" . "eng") ("title" . "Main") ("codec" . "aac")
     ("default" . t) ("selected" . t))
    (("id" . 2) ("type" . "audio") ("lang" . "fre") ("codec" . "opus"))
    (("id" . 1) ("type" . "sub") ("lang" . "eng") ("codec" . "subrip") ("forced" . t))
    (("id" . 2) ("type" . "sub") ("lang" . "fre") ("title" . "Français") ("codec" . "subrip")
     ("external" . t) ("external-filename" . "/v/clip.fr.srt")))
  "A track-list as the module gives it: two audio tracks, two subtitle tracks.")

(defconst brix-ct-chapters
  '((("title" . "Opening") ("time" . 0.0))
    (("title" . "Middle") ("time" . 5.0))
    (("time" . 3725.5)))
  "A chapter-list, the last chapter without a title.")

(defun brix-ct-extra-command ()
  "A command that another file could bind in the player's map."
  (interactive))

(defun brix-ct-values (&rest pairs)
  "Give the current buffer's player the followed values in PAIRS (NAME VALUE ...)."
  (while pairs
    (brix-video-mpv--set-value (pop pairs) (pop pairs))))

;;;; Pure parts

(ert-deftest brix-controls-parse-target ()
  "Times, moves from the position and shares of the duration, clamped to the video."
  (dolist (case '(("1:02:03" 100 5000 3723)
                  ("75" 10 100 75)
                  ("75.25" 10 100 75.25)
                  ("02:03.5" 0 500 123.5)
                  ("0:07" 30 60 7)
                  ("+30" 10 100 40)
                  ("-10" 25 100 15)
                  ("-1:00" 90 100 30)
                  ("- 10" 25 100 15)
                  ("50%" 3 120 60.0)
                  ("12.5 %" 0 80 10.0)
                  (" 1:00 " 0 100 60)
                  ;; Clamped: not before the start, not past the end.
                  ("-30" 10 100 0)
                  ("+30" 90 100 100)
                  ("2:00" 0 100 100)
                  ("150%" 0 100 100.0)
                  ;; Unknown duration: no clamp at the end, no share.
                  ("2:00" 0 nil 120)
                  ("50%" 0 nil nil)
                  ;; Unknown position: no move.
                  ("+5" nil 100 nil)
                  ;; No time at all.
                  ("" 0 100 nil) ("abc" 0 100 nil) ("1:75" 0 100 nil) ("+" 0 100 nil)
                  ("1:2:3:4" 0 100 nil) ("%" 0 100 nil)))
    (pcase-let ((`(,text ,pos ,dur ,want) case))
      (ert-info ((format "%S at %S of %S" text pos dur))
        (let ((got (brix-video-mpv--parse-target text pos dur)))
          (if want
              (should (and (numberp got) (= got want)))
            (should-not got)))))))

(ert-deftest brix-controls-track-and-chapter-candidates ()
  "Tracks and chapters become completion candidates that name what a viewer picks by."
  (should (equal (brix-video-mpv--track-candidates brix-ct-tracks "audio")
                 '(("1: eng \"Main\" (aac) default" . 1) ("2: fre (opus)" . 2))))
  (should (equal (brix-video-mpv--track-candidates brix-ct-tracks "sub")
                 '(("1: eng (subrip) forced" . 1)
                   ("2: fre \"Français\" (subrip) external clip.fr.srt" . 2)
                   ("none" . "no"))))
  ;; No subtitles: only "none"; no tracks reported at all: nothing.
  (should (equal (brix-video-mpv--track-candidates (seq-take brix-ct-tracks 3) "sub")
                 '(("none" . "no"))))
  (should-not (brix-video-mpv--track-candidates nil "audio"))
  (should (equal (brix-video-mpv--chapter-candidates brix-ct-chapters)
                 '(("1. Opening (0:00)" . 0) ("2. Middle (0:05)" . 1)
                   ("3. Chapter 3 (1:02:05)" . 2))))
  (should-not (brix-video-mpv--chapter-candidates nil)))

(ert-deftest brix-controls-ab-loop-states ()
  "The A-B loop goes from none to A to A-B to none; a B before A swaps the ends."
  (dolist (case '(("no" "no" none) (nil nil none) (5.0 "no" a) ("5.000000" "no" a)
                  (5.0 9.5 ab) ("no" 9.5 none)))
    (should (eq (brix-video-mpv--ab-loop-state (nth 0 case) (nth 1 case)) (nth 2 case))))
  (should (equal (brix-video-mpv--ab-loop-step "no" "no" 5.0) '(("ab-loop-a" . 5.0))))
  (should (equal (brix-video-mpv--ab-loop-step 5.0 "no" 9.0) '(("ab-loop-b" . 9.0))))
  (should (equal (brix-video-mpv--ab-loop-step 5.0 "no" 2.0)
                 '(("ab-loop-b" . 5.0) ("ab-loop-a" . 2.0))))
  (should (equal (brix-video-mpv--ab-loop-step 5.0 9.0 7.0)
                 '(("ab-loop-a" . "no") ("ab-loop-b" . "no"))))
  (should (equal (brix-video-mpv--loop-text 5.0 "no" "no") " A 0:05-"))
  (should (equal (brix-video-mpv--loop-text 5.0 70.0 "inf") " A-B 0:05-1:10 loop"))
  (should (equal (brix-video-mpv--loop-text "no" "no" "no") "")))

(ert-deftest brix-controls-stall-state ()
  "A playing video whose position stays put is stalled after a while; buffering when mpv says so."
  (let ((brix-video-mpv-stall-seconds 2.0))
    (dolist (case '((playing 5.0 (5.0 . 100.0) 101.0 nil nil nil (5.0 . 100.0))
                    (playing 5.0 (5.0 . 100.0) 102.5 nil nil stalled (5.0 . 100.0))
                    (playing 5.5 (5.0 . 100.0) 102.5 nil nil nil (5.5 . 102.5))
                    (playing 5.0 (5.0 . 100.0) 100.5 t nil buffering (5.0 . 100.0))
                    (playing 5.0 (5.0 . 100.0) 103.0 nil t buffering (5.0 . 100.0))
                    (paused 5.0 (5.0 . 100.0) 110.0 nil nil nil (5.0 . 110.0))
                    (playing nil nil 110.0 nil nil nil (nil . 110.0))
                    (playing 5.0 nil 110.0 nil nil nil (5.0 . 110.0))))
      (pcase-let ((`(,state ,pos ,progress ,now ,cache ,seeking ,want ,next) case))
        (ert-info ((format "%S" case))
          (should (equal (brix-video-mpv--stall-state state pos progress now cache seeking)
                         (cons want next))))))))

;;;; Keys and prefix arguments

(ert-deftest brix-controls-prefix-arguments ()
  "A numeric prefix scales seeks and steps and repeats frame steps, as typed."
  (brix-ct-with-player buf "clip.mp4"
    (dolist (case '(("C-u 3 <right>" "seek" "15" "relative+exact")
                    ("C-u 2 <left>" "seek" "-10" "relative+exact")
                    ("C-u 2 <up>" "seek" "120" "relative+exact")
                    ("C-u 10 S-<right>" "seek" "10" "relative+exact")
                    ("C-u 4 S-<left>" "seek" "-4" "relative+exact")
                    ("C-u 2 ]" "multiply" "speed" "1.21")
                    ("C-u - <right>" "seek" "-5" "relative+exact")))
      (ert-info ((car case))
        (brix-ct-keys (car case))
        (should (equal (brix-ct-last-command) (cdr case)))))
    ;; The volume keys are digits, which a typed prefix would take in.
    (let ((current-prefix-arg 3)) (call-interactively (key-binding "0")))
    (should (equal (brix-ct-last-command) '("add" "volume" "15")))
    (let ((current-prefix-arg 2)) (call-interactively (key-binding "9")))
    (should (equal (brix-ct-last-command) '("add" "volume" "-10")))
    ;; Five frames forward: five frame steps.
    (should (= (brix-ct-commands-after (lambda () (brix-ct-keys "C-u 5 ."))) 5))
    (should (equal (brix-ct-last-command) '("frame-step")))
    ;; Three frames back at 25 fps: paused, an exact seek by 0.12 s.
    (brix-ct-keys "C-u 3 ,")
    (should (equal (brix-ct-last-command) '("seek" "-0.12" "relative+exact")))
    (should (equal (cdr (assoc "name" (brix-video-mpv-property "standin-last-set"))) "pause"))
    (brix-ct-keys ",")
    (should (equal (brix-ct-last-command) '("frame-back-step")))
    ;; Without a prefix: one step of the option's size.
    (let ((brix-video-mpv-seek-step 2))
      (brix-ct-keys "<right>")
      (should (equal (brix-ct-last-command) '("seek" "2" "relative+exact"))))))

(ert-deftest brix-controls-go-to-time ()
  "t reads a time and seeks there exactly; what is no time is refused."
  (brix-ct-with-player buf "clip.mp4"
    (brix-video-mpv-command "set" "time-pos" "30")
    (brix-video-mpv-command "set" "duration" "100")
    (progn
      (dolist (case '(("1:02" "62") ("+30" "60") ("-10" "20") ("50%" "50") ("0:07" "7")))
        (ert-info ((car case))
          (cl-letf (((symbol-function 'read-string) (lambda (&rest _) (car case))))
            (brix-ct-keys "t"))
          (should (equal (brix-ct-last-command) (list "seek" (cadr case) "absolute+exact")))))
      (should-error (brix-video-mpv-go-to-time "soon") :type 'user-error))))

(ert-deftest brix-controls-tracks ()
  "Tracks are chosen by completion and cycled as mpv cycles them; none is said plainly."
  (brix-ct-with-player buf "clip.mkv"
    (brix-ct-values "track-list" brix-ct-tracks "aid" 1 "sid" 1)
    (cl-letf (((symbol-function 'completing-read)
               (lambda (_prompt candidates &rest _)
                 (car (cl-find-if (lambda (c) (string-match-p "Français\\|none\\|opus" (car c)))
                                  candidates)))))
      (call-interactively #'brix-video-mpv-select-subtitle)
      (should (equal (brix-ct-last-command) '("set" "sid" "2")))
      (call-interactively #'brix-video-mpv-select-audio)
      (should (equal (brix-ct-last-command) '("set" "aid" "2"))))
    (dolist (case '(("j" "cycle" "sub" "up") ("J" "cycle" "sub" "down")
                    ("#" "cycle" "audio" "up") ("v" "cycle" "sub-visibility")
                    ("z" "add" "sub-delay" "-0.1") ("Z" "add" "sub-delay" "0.1")
                    ("C-u 3 Z" "add" "sub-delay" "0.3")))
      (ert-info ((car case))
        (brix-ct-keys (car case))
        (should (equal (brix-ct-last-command) (cdr case)))))
    (let ((file (expand-file-name "clip.fr.vtt" (brix-test-make-dir "controls-subs"))))
      (write-region "WEBVTT\n" nil file)
      (brix-video-mpv-add-subtitle file)
      (should (equal (brix-ct-last-command) (list "sub-add" file "select"))))
    ;; A video without subtitles or a second audio track says so.
    (brix-ct-values "track-list" (seq-take brix-ct-tracks 2))
    (dolist (key '("j" "J" "v" "z"))
      (should (equal (cadr (should-error (brix-ct-keys key) :type 'user-error))
                     "This video has no subtitles")))
    (should (equal (cadr (should-error (brix-ct-keys "#") :type 'user-error))
                   "This video has only one audio track"))
    (should (equal (cadr (should-error (call-interactively #'brix-video-mpv-select-subtitle)
                                       :type 'user-error))
                   "This video has no subtitles"))))

(ert-deftest brix-controls-chapters ()
  "Page keys and C-c C-n/C-p move by chapters, c picks one by title; none is said plainly."
  (brix-ct-with-player buf "clip.mkv"
    (brix-ct-values "chapter-list" brix-ct-chapters "chapter" 0)
    (dolist (case '(("<next>" "add" "chapter" "1") ("<prior>" "add" "chapter" "-1")
                    ("C-c C-n" "add" "chapter" "1") ("C-c C-p" "add" "chapter" "-1")
                    ("C-u 2 <next>" "add" "chapter" "2")))
      (ert-info ((car case))
        (brix-ct-keys (car case))
        (should (equal (brix-ct-last-command) (cdr case)))))
    (cl-letf (((symbol-function 'completing-read) (lambda (&rest _) "2. Middle (0:05)")))
      (brix-ct-keys "c"))
    (should (equal (brix-ct-last-command) '("set" "chapter" "1")))
    (brix-ct-values "chapter-list" nil "chapter" nil)
    (should (equal (cadr (should-error (brix-ct-keys "<next>") :type 'user-error))
                   "This video has no chapters"))))

(ert-deftest brix-controls-loops ()
  "l sets A, then B, then clears the loop; L loops the file and stops."
  (brix-ct-with-player buf "clip.mkv"
    (brix-video-mpv-command "set" "ab-loop-a" "no")
    (brix-video-mpv-command "set" "ab-loop-b" "no")
    (brix-video-mpv-command "set" "time-pos" "5")
    (brix-ct-keys "l")
    (should (equal (brix-ct-last-command) '("set" "ab-loop-a" "5")))
    (brix-video-mpv-command "set" "time-pos" "9")
    (brix-ct-keys "l")
    (should (equal (brix-ct-last-command) '("set" "ab-loop-b" "9")))
    (should (eq (brix-video-mpv--ab-loop-state (brix-video-mpv-property "ab-loop-a")
                                               (brix-video-mpv-property "ab-loop-b"))
                'ab))
    (brix-ct-keys "l")
    (should (eq (brix-video-mpv--ab-loop-state (brix-video-mpv-property "ab-loop-a")
                                               (brix-video-mpv-property "ab-loop-b"))
                'none))
    (brix-video-mpv-command "set" "loop-file" "no")
    (brix-ct-keys "L")
    (should (equal (brix-ct-last-command) '("set" "loop-file" "inf")))
    (brix-ct-keys "L")
    (should (equal (brix-ct-last-command) '("set" "loop-file" "no")))))

(ert-deftest brix-controls-mode-line ()
  "The mode line names the chapter, the languages, the subtitle delay and the loops."
  (brix-ct-with-player buf "clip.mkv"
    (brix-ct-values "track-list" brix-ct-tracks "aid" 2 "sid" 1 "sub-visibility" t
                    "chapter-list" brix-ct-chapters "chapter" 1
                    "ab-loop-a" 5.0 "ab-loop-b" "no" "loop-file" "no" "sub-delay" 0.0)
    (should (equal (brix-video-mpv--controls-mode-line)
                   "ch 2/3 Middle audio fre sub eng A 0:05-"))
    (brix-ct-values "sid" "no" "ab-loop-b" 9.0 "loop-file" "inf" "sub-delay" -0.25
                    "chapter" 2)
    (should (equal (brix-video-mpv--controls-mode-line)
                   "ch 3/3 audio fre sub off sub -0.2s A-B 0:05-0:09 loop"))
    (brix-ct-values "sid" 2 "sub-visibility" nil "track-list" (cdr brix-ct-tracks)
                    "chapter-list" nil "ab-loop-a" "no" "ab-loop-b" "no" "loop-file" "no"
                    "sub-delay" 0.0)
    (should (equal (brix-video-mpv--controls-mode-line) "audio fre sub fre hidden"))
    ;; Text from the file: no line breaks.
    (brix-ct-values "chapter-list" '((("title" . "100% done\nnow") ("time" . 0.0))) "chapter" 0)
    (should (equal (brix-video-mpv--controls-mode-line)
                   "ch 1/1 100% done now audio fre sub fre hidden"))
    (brix-ct-values "chapter-list" nil "chapter" nil)
    ;; One audio track and no subtitles: nothing to say.
    (brix-ct-values "track-list" (seq-take brix-ct-tracks 2))
    (should (equal (brix-video-mpv--controls-mode-line) ""))
    ;; The segment reaches the mode line.
    (brix-ct-values "chapter-list" brix-ct-chapters "chapter" 0)
    (cl-letf (((symbol-function 'brix-video-mpv--read-followed) #'ignore))
      (brix-video-mpv--update-status))
    (should (string-match-p " ch 1/3 Opening\\'" mode-line-process))))

;;;; Playing on from a note

(ert-deftest brix-controls-play-on-from-a-note-wakes-the-timer ()
  "A paused player that a note lets play on gets its timer back: fed by
timers alone, it would show no new frame without it."
  (require 'brix-video-mpv-notes)
  (dolist (case `(("notes' pause key"
                   ,(lambda (buf)
                      (with-temp-buffer
                        (setq brix-video-mpv-org-last-player buf)
                        (brix-video-mpv-notes-pause))))
                  ("a link to the video without a time"
                   ,(lambda (buf)
                      (brix-video-mpv-org-open (brix-video-mpv-source buf) nil)))))
    (ert-info ((car case))
      (brix-ct-with-player buf "/v/clip.mkv"
        (set-window-buffer (selected-window) buf)
        (brix-video-mpv-set-property "pause" t)
        (should (brix-test-wait-until (eq brix-video-mpv--state 'paused)))
        ;; Paused and no command since: no timer.
        (setq brix-video-mpv--wake-until 0)
        (brix-video-mpv--schedule)
        (should-not brix-video-mpv--timer)
        (save-window-excursion (funcall (cadr case) buf))
        (should brix-video-mpv--timer)))))

;;;; Help

(ert-deftest brix-controls-help-and-menu ()
  "C-h m lists the player's own keys with what they do, the menu has every command,
and the play command points to them."
  (brix-ct-with-player buf "clip.mp4"
    (let ((help (documentation 'brix-video-mpv-mode)))
      (dolist (group brix-video-mpv-command-table)
        (dolist (row (cdr group))
          (dolist (key (nth 1 row))
            (should (string-match-p (regexp-quote (key-description (kbd key))) help)))
          (should (eq (key-binding (kbd (car (nth 1 row)))) (car row)))))
      (should (string-match-p "^  g +play again from the start" help))
      (should (string-match-p "^  <right> +forward 5 s  (C-u N: N times as far)" help))
      (should (string-match-p "^  \\. +one frame forward  (C-u N: N times)" help))
      ;; Nothing of special-mode's: no revert, no scrolling.
      (should-not (string-match-p "revert-buffer\\|scroll-up\\|beginning-of-buffer" help)))
    (should (eq (key-binding "g") #'brix-video-mpv-play-again))
    (dolist (key '("x" "e" "u"))
      (should (memq (key-binding key) '(nil undefined))))
    ;; Keys that other files add to the map are listed too.
    (let ((brix-video-mpv-mode-map (copy-keymap brix-video-mpv-mode-map)))
      (define-key brix-video-mpv-mode-map "e" #'brix-ct-extra-command)
      (should (string-match-p "^  e +brix-ct-extra-command$"
                              (brix-video-mpv--mode-documentation))))
    ;; Every command of the table but the mouse's is in the menu.
    (let ((menu-commands nil))
      (map-keymap (lambda (_e b)
                    (when (keymapp (cdr-safe (cdr-safe b)))
                      nil))
                  brix-video-mpv-mode-menu)
      (cl-labels ((walk (map)
                        (map-keymap (lambda (_e b)
                                      (let ((def (if (and (consp b) (stringp (car b)))
                                                     (cdr b)
                                                   (and (eq (car-safe b) 'menu-item) (nth 2 b)))))
                                        (cond ((keymapp def) (walk def))
                                              ((symbolp def) (push def menu-commands)))))
                                    map)))
        (walk brix-video-mpv-mode-menu))
      (dolist (group brix-video-mpv-command-table)
        (unless (equal (car group) "Mouse")
          (dolist (row (cdr group))
            (should (memq (car row) menu-commands)))))))
  (let ((doc (substitute-command-keys (documentation 'brix-video-mpv-play))))
    (should (string-match-p "t goes to a time" doc))
    (should (string-match-p "brix-video-mpv-mode" doc))))

;;;; The mouse and the header line

(ert-deftest brix-controls-header-line-and-mouse ()
  "The header line's bar seeks where it is clicked; a click on the picture pauses."
  (brix-ct-with-player buf "clip.mp4"
    (brix-ct-values "time-pos" 30.0 "duration" 120.0)
    (let* ((text (brix-video-mpv--header-line))
           (window (selected-window))
           (click (lambda (index)
                    (list 'mouse-1 (list window 'header-line '(10 . 3) 0 (cons text index)
                                         nil '(0 . 0) nil '(0 . 0) '(1 . 1))))))
      (should (stringp text))
      (should (string-match-p "\\` ▶ 0:30 .* 2:00 \\'" text))
      (should (equal header-line-format '(:eval (brix-video-mpv--header-line))))
      (let* ((start (text-property-not-all 0 (length text) 'brix-video-mpv-time nil text))
             (end (text-property-any start (length text) 'brix-video-mpv-time nil text))
             (width (- end start)))
        ;; The bar is a quarter done.
        (should (= (- (text-property-any start end 'face 'brix-video-mpv-progress-left text)
                      start)
                   (round (* width 0.25))))
        (funcall-interactively #'brix-video-mpv-mouse-seek-to
                               (funcall click (+ start (/ width 2))))
        (let ((seek (brix-ct-last-command)))
          (should (equal (car seek) "seek"))
          (should (equal (nth 2 seek) "absolute+exact"))
          (should (< (abs (- (string-to-number (nth 1 seek)) 60)) (/ 120.0 width))))
        ;; Outside the bar: nothing.
        (let ((calls (brix-video-mpv-property "standin-command-calls")))
          (funcall-interactively #'brix-video-mpv-mouse-seek-to (funcall click 0))
          (should (= calls (brix-video-mpv-property "standin-command-calls"))))))
    (should (eq (key-binding [header-line mouse-1]) #'brix-video-mpv-mouse-seek-to))
    (funcall-interactively #'brix-video-mpv-mouse-pause
                           (list 'mouse-1 (list (selected-window) 1 '(5 . 5) 0)))
    (should (equal (brix-ct-last-command) '("cycle" "pause")))
    (funcall-interactively #'brix-video-mpv-mouse-seek-forward
                           (list 'mouse-4 (list (selected-window) 1 '(5 . 5) 0)))
    (should (equal (brix-ct-last-command) '("seek" "5" "relative+exact")))))

;;;; Fullscreen

(ert-deftest brix-controls-fullscreen-restores-the-frame ()
  "f leaves the video alone in its frame; f again, or q, brings the other windows back."
  (dolist (how '(f q))
    (ert-info ((format "%s" how))
      (delete-other-windows)
      (let* ((brix-video-mpv-display 'software)
             (other (get-buffer-create "*controls-other*"))
             (buf (brix-video-mpv-play "clip.mp4")))
        (unwind-protect
            (progn
              (split-window-right)
              (set-window-buffer (next-window) other)
              (should (= (length (window-list)) 2))
              (with-current-buffer buf (brix-ct-keys "f"))
              (should (= (length (window-list)) 1))
              (should (eq (window-buffer (selected-window)) buf))
              (should (eq (frame-parameter nil 'fullscreen) 'fullboth))
              (with-current-buffer buf (brix-ct-keys (symbol-name how)))
              (should (= (length (window-list)) 2))
              (should (get-buffer-window other))
              (should-not (frame-parameter nil 'fullscreen))
              (should-not (frame-parameter nil 'brix-video-mpv-fullscreen))
              (should (eq (buffer-live-p buf) (eq how 'f))))
          (when (buffer-live-p buf) (kill-buffer buf))
          (kill-buffer other)
          (delete-other-windows))))))

;;;; What the buffer says when something is wrong

(ert-deftest brix-controls-failure-stays-in-the-body ()
  "A source that fails says why in the buffer's body until another plays;
the playing keys then say there is nothing to play."
  (brix-ct-with-player buf "broken.mkv"
    (brix-video-mpv-command "standin-queue-event" 7 4 -13)
    (setq brix-video-mpv--wake-until 0 brix-video-mpv--status-time 0)
    (let ((inhibit-message t)) (brix-video-mpv--tick (current-buffer)))
    (should (eq (brix-video-mpv-state) 'failed))
    (let ((shown (get-char-property (point-min) 'display)))
      (should (stringp shown))
      (should (string-match-p "Cannot play\n.*broken\\.mkv\n.*loading failed\n.*o opens another"
                              shown)))
    (dolist (key '("SPC" "<right>" "S-<left>" "." "]" "0" "t" "l" "j"))
      (ert-info (key)
        (let ((err (should-error (brix-ct-keys key) :type 'user-error)))
          (should (string-match-p "\\`Nothing to play: .*broken\\.mkv failed (loading failed)"
                                  (cadr err))))))
    ;; Still there a while later, whatever ticks meanwhile.
    (dotimes (_ 3) (brix-video-mpv--tick (current-buffer)))
    (should (string-match-p "loading failed" (get-char-property (point-min) 'display)))
    ;; Another source: the text goes.
    (brix-video-mpv-open "good.mkv")
    (brix-video-mpv--tick (current-buffer))
    (should-not (stringp (get-char-property (point-min) 'display)))
    (brix-video-mpv--tick (current-buffer))
    (should (eq (brix-video-mpv-state) 'playing))
    ;; A source libmpv refuses at once says so too.
    (let ((inhibit-message t))
      (cl-letf (((symbol-function 'brix-video-mpv--native-command)
                 (lambda (&rest _) '(-4 . "invalid parameter"))))
        (brix-video-mpv-open "refused.mkv")))
    (should (eq (brix-video-mpv-state) 'failed))
    (should (string-match-p "Cannot play\n.*refused\\.mkv\n.*invalid parameter"
                            (get-char-property (point-min) 'display)))))

(ert-deftest brix-controls-no-audio-output ()
  "Sound without an audio device is said once, and the mode line shows it instead of a volume."
  (let ((messages nil))
    (cl-letf (((symbol-function 'message)
               (lambda (fmt &rest args) (when fmt (push (apply #'format fmt args) messages)))))
      (brix-ct-with-player buf "clip.mkv"
        (brix-ct-values "track-list" brix-ct-tracks "aid" 1 "volume" 100.0)
        (brix-video-mpv-command "set" "options/aid" "auto")
        ;; The stand-in has no current-ao: no device.
        (brix-video-mpv-command "standin-queue-event" 21)
        (setq brix-video-mpv--status-time 0)
        (cl-letf (((symbol-function 'brix-video-mpv--read-followed) #'ignore))
          (brix-video-mpv--tick (current-buffer)))
        (should (= 1 (cl-count-if (lambda (m) (string-match-p "\\`No audio output" m)) messages)))
        (should (string-match-p " no sound" mode-line-process))
        (should-not (string-match-p "vol " mode-line-process))
        ;; Said once only, also for the next file.
        (brix-video-mpv-command "standin-queue-event" 21)
        (cl-letf (((symbol-function 'brix-video-mpv--read-followed) #'ignore))
          (brix-video-mpv--tick (current-buffer)))
        (should (= 1 (cl-count-if (lambda (m) (string-match-p "\\`No audio output" m)) messages)))
        ;; A video without sound has nothing to say.
        (brix-ct-values "track-list" (seq-take brix-ct-tracks 1))
        (brix-video-mpv--controls-event '(:event playback-restart))
        (should-not brix-video-mpv--no-audio-output)))))

(ert-deftest brix-controls-stalled-in-the-mode-line ()
  "A video that plays without moving shows as stalled, and as playing once it moves."
  (brix-ct-with-player buf "clip.mkv"
    (let ((brix-video-mpv-stall-seconds 0.2))
      (cl-letf (((symbol-function 'brix-video-mpv--read-followed) #'ignore))
        (brix-ct-values "time-pos" 12.0)
        (should (eq (brix-video-mpv-state) 'playing))
        (should brix-video-mpv--progress-timer)
        (should (brix-test-wait-until (string-prefix-p " stalled 0:12" mode-line-process) 5))
        (brix-ct-values "time-pos" 12.5)
        (should (brix-test-wait-until (string-prefix-p " playing 0:12" mode-line-process) 5))))))

(ert-deftest brix-controls-save-frame-beside-the-video ()
  "s offers the video's folder and a name with the time, and saves the subtitles shown."
  (let* ((dir (brix-test-make-dir "controls-save"))
         (video (expand-file-name "holiday.mkv" dir))
         (elsewhere (brix-test-make-dir "controls-save-elsewhere")))
    (write-region "" nil video)
    (brix-ct-with-player buf video
      (brix-video-mpv-command "set" "time-pos" "3723")
      (should (equal (brix-video-mpv--default-frame-file)
                     (expand-file-name "holiday-01-02-03.000.png" dir)))
      ;; A folder one cannot write: the option's folder.
      (let ((brix-video-mpv-save-directory elsewhere))
        (cl-letf (((symbol-function 'file-writable-p) (lambda (f) (not (equal f dir)))))
          (should (equal (brix-video-mpv--default-frame-file)
                         (expand-file-name "holiday-01-02-03.000.png" elsewhere)))))
      (let ((file (expand-file-name "x.png" dir)))
        (ignore-errors (brix-video-mpv-save-frame file))
        (should (equal (brix-ct-last-command) (list "screenshot-to-file" file "subtitles")))
        (let ((brix-video-mpv-save-subtitles nil))
          (ignore-errors (brix-video-mpv-save-frame file)))
        (should (equal (brix-ct-last-command) (list "screenshot-to-file" file "video")))))))

(defun brix-ct-notes-elsewhere ()
  "The current buffer's overlays that say the picture plays in another window."
  (cl-remove-if-not (lambda (o)
                      (string-match-p "plays in the window selected last"
                                      (format "%s" (overlay-get o 'display))))
                    (overlays-in (point-min) (point-max))))

(ert-deftest brix-controls-display-option-applies-on-open ()
  "A changed `brix-video-mpv-display' gives the next source opened a player of that kind."
  (brix-ct-with-player buf "clip.mkv"
    (should (eq brix-video-mpv--kind 'software))
    (let ((old brix-video-mpv-player))
      (cl-letf (((symbol-function 'brix-video-mpv--overlay-possible-p) (lambda (_) t))
                ((symbol-function 'brix-video-mpv--native-create-gpu)
                 (lambda (&optional options) (brix-video-mpv--native-create options)))
                ((symbol-function 'brix-video-mpv--native-gpu-configure) (lambda (&rest _) t)))
        (let ((brix-video-mpv-display 'overlay))
          (brix-video-mpv-open "next.mkv")
          (should (eq brix-video-mpv--kind 'overlay))
          (should-not (eq brix-video-mpv-player old))
          (should (equal (brix-ct-last-command)
                         (list "loadfile" (expand-file-name "next.mkv") "replace")))
          ;; Unchanged: the same player.
          (let ((player brix-video-mpv-player))
            (brix-video-mpv-open "third.mkv")
            (should (eq brix-video-mpv-player player))))
        ;; Shown in two windows, the overlay player's other window says
        ;; where the picture is; a software player shows it in both.
        (delete-other-windows)
        (set-window-buffer (selected-window) buf)
        (set-window-buffer (split-window-right) buf)
        (brix-video-mpv--mark-other-windows (selected-window))
        (should (brix-ct-notes-elsewhere))
        (setq brix-video-mpv-display 'software)
        (brix-video-mpv-open "fourth.mkv")
        (should (eq brix-video-mpv--kind 'software))
        (should-not (brix-ct-notes-elsewhere))
        (delete-other-windows)))))

(ert-deftest brix-controls-overlay-in-two-windows ()
  "An overlay player's picture stays in the window selected last; the other window says where."
  (delete-other-windows)
  (let ((calls nil))
    (cl-letf (((symbol-function 'brix-video-mpv--native-gpu-configure)
               (lambda (&rest args) (push args calls) t)))
      (with-temp-buffer
        (brix-video-mpv-mode)
        (let* ((a (selected-window))
               (b (split-window-right))
               (scratch (get-buffer-create "*controls-scratch*"))
               (c (split-window-below b))
               (brix-video-mpv-player 'fake))
          (setq-local brix-video-mpv--kind 'overlay)
          (set-window-buffer a (current-buffer))
          (set-window-buffer b (current-buffer))
          (set-window-buffer c scratch)
          (unwind-protect
              (let ((buf (current-buffer)))
                (cl-flet ((place () (with-current-buffer buf
                                      (brix-video-mpv--place-overlay
                                       (brix-video-mpv--display-window))
                                      (mapcar (lambda (o) (overlay-get o 'window))
                                              brix-video-mpv--elsewhere))))
                  ;; Another buffer's window selected: the picture stays in
                  ;; the one selected last, whatever the windows' order.
                  (dolist (order (list (list a b) (list b a)))
                    (mapc #'select-window order)
                    (should (eq (brix-video-mpv--display-window buf) (cadr order)))
                    (select-window c)
                    (should (eq (brix-video-mpv--display-window buf) (cadr order))))
                  (select-window b)
                  (select-window c)
                  ;; a says where the picture is; b does not.
                  (should (equal (place) (list a)))
                  (should (equal (nth 7 (car calls)) (nth 0 (window-body-pixel-edges b))))
                  (should (string-match-p "plays in the window selected last"
                                          (overlay-get (car (buffer-local-value
                                                             'brix-video-mpv--elsewhere buf))
                                                       'display)))
                  ;; a selected: the picture and the note change places.
                  (select-window a)
                  (should (equal (place) (list b)))
                  (should (equal (nth 7 (car calls)) (nth 0 (window-body-pixel-edges a))))
                  ;; One window: no note.
                  (delete-window b)
                  (should-not (place))))
            (kill-buffer scratch)
            (delete-other-windows)))))))

;;; standin-controls-tests.el ends here
