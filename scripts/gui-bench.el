;;; gui-bench.el --- speed of the player buffer in a graphical Emacs  -*- lexical-binding: t -*-

;;; Commentary:

;; Run by scripts/gui-bench.sh in a graphical Emacs on a private Xvfb screen.
;; For each source (25 and 60 fps, 720p and 1080p) and each shown size
;; (960x540 and the source's own), plays the source once in a player buffer of
;; the package and once through a minimal hand-written loop (the baseline,
;; measured in the same run), with Emacs in its ordinary command loop, and
;; measures: frames shown per second, frames the ring's worker wrote, Emacs's
;; CPU (main thread and whole process, from /proc), the latency of real X key
;; events (sent by xdotool from a shell loop, stamped just before) to the
;; command running (stamped in `pre-command-hook'), and resident memory at the
;; start and end of the measured time.  Environment:
;;   BRIX_TEST_MODULE              the built module
;;   BRIX_GUI_LISP                 the package's folder
;;   BRIX_BENCH_OUT                file for the table of results
;;   BRIX_BENCH_SECONDS            measured seconds per package run (default 60)
;;   BRIX_BENCH_BASELINE_SECONDS   measured seconds per baseline run (default 20)
;;   BRIX_BENCH_WARMUP             seconds played before measuring (default 3)
;;   BRIX_BENCH_ONLY               a regexp: only the cases whose name matches
;;   BRIX_BENCH_FEED               0 to leave out the comparison of the feeds
;;   BRIX_BENCH_EVAL               a Lisp form run once the package is loaded,
;;                                 e.g. to compare settings of its options
;;   BRIX_CLK_TCK                  clock ticks per second of /proc's CPU times

;;; Code:

(setq native-comp-deferred-compilation nil)
(require 'cl-lib)
(require 'subr-x)
(require 'brix-gui)

;; The package is loaded at run time, from $BRIX_GUI_LISP.
(defvar brix-video-mpv-module-file)
(defvar brix-video-mpv-mpv-options)
(defvar brix-video-mpv-display)
(defvar brix-video-mpv-frames-shown)
(declare-function brix-video-mpv-play "brix-video-mpv" (source))
(declare-function brix-video-mpv--ensure-module "brix-video-mpv" (&optional offer-build))
(declare-function brix-video-mpv--native-create "ext:brix-video-mpv" (&optional options))
(declare-function brix-video-mpv--native-destroy "ext:brix-video-mpv" (player))
(declare-function brix-video-mpv--native-command "ext:brix-video-mpv" (player words))
(declare-function brix-video-mpv--native-poll-events "ext:brix-video-mpv" (player))
(declare-function brix-video-mpv--native-async-start "ext:brix-video-mpv"
                  (player prefix width height &optional fps))
(declare-function brix-video-mpv--native-async-take "ext:brix-video-mpv" (player))

(defun brix-bench--env-number (name default)
  "The number in environment variable NAME, or DEFAULT."
  (let ((v (getenv name)))
    (if (and v (string-match-p "\\`[0-9.]+\\'" v)) (string-to-number v) default)))

(defconst brix-bench-seconds (brix-bench--env-number "BRIX_BENCH_SECONDS" 60))
(defconst brix-bench-baseline-seconds
  (brix-bench--env-number "BRIX_BENCH_BASELINE_SECONDS" (min 20 brix-bench-seconds)))
(defconst brix-bench-warmup (brix-bench--env-number "BRIX_BENCH_WARMUP" 3))
(defconst brix-bench-clk-tck (brix-bench--env-number "BRIX_CLK_TCK" 100))
(defconst brix-bench-key-interval 0.5 "Mean spacing of the X key events, in seconds.")

(defconst brix-bench-cases
  ;; (SOURCE-W SOURCE-H FPS SHOWN-W SHOWN-H)
  '((1280 720 25 960 540) (1280 720 25 1280 720)
    (1920 1080 25 960 540) (1920 1080 25 1920 1080)
    (1280 720 60 960 540) (1280 720 60 1280 720)
    (1920 1080 60 960 540) (1920 1080 60 1920 1080)))

(defun brix-bench-case-name (case)
  "A short name of CASE."
  (pcase-let ((`(,sw ,sh ,fps ,w ,h) case))
    (format "%dx%d@%d shown %dx%d" sw sh fps w h)))

(defun brix-bench-source (case)
  "The lavfi source of CASE: a moving test pattern at its size and rate."
  (pcase-let ((`(,sw ,sh ,fps . ,_) case))
    (format "av://lavfi:testsrc2=size=%dx%d:rate=%d" sw sh fps)))

;;;; Measures from /proc

(defun brix-bench--stat-ticks (file)
  "Return utime + stime, in clock ticks, from the stat FILE of /proc."
  (with-temp-buffer
    (insert-file-contents-literally file)
    (let* ((text (buffer-string))
           (fields (split-string (substring text (1+ (string-match ") " text))))))
      ;; After the name: state is field 3; utime and stime are 14 and 15.
      (+ (string-to-number (nth 11 fields)) (string-to-number (nth 12 fields))))))

(defun brix-bench-cpu ()
  "(MAIN-THREAD-SECONDS . PROCESS-SECONDS) of CPU used by this Emacs."
  (let ((pid (emacs-pid)))
    (cons (/ (brix-bench--stat-ticks (format "/proc/%d/task/%d/stat" pid pid))
             (float brix-bench-clk-tck))
          (/ (brix-bench--stat-ticks (format "/proc/%d/stat" pid))
             (float brix-bench-clk-tck)))))

(defun brix-bench-rss ()
  "Resident memory of this Emacs in MB."
  (with-temp-buffer
    (insert-file-contents-literally (format "/proc/%d/status" (emacs-pid)))
    (if (re-search-forward "^VmRSS:\\s-*\\([0-9]+\\) kB" nil t)
        (/ (string-to-number (match-string 1)) 1024.0)
      0.0)))

(defun brix-bench-load ()
  "The one-minute load average."
  (with-temp-buffer
    (insert-file-contents-literally "/proc/loadavg")
    (string-to-number (buffer-string))))

;;;; Running Emacs's command loop for a while

(defun brix-bench-idle (seconds)
  "Run Emacs's own command loop (keys, timers, redisplay) for SECONDS."
  (let ((timer (run-with-timer seconds nil #'exit-recursive-edit)))
    (unwind-protect (recursive-edit)
      (cancel-timer timer))))

(defun brix-bench-set-body-size (width height)
  "Size the selected frame so that its one window's body is WIDTH x HEIGHT."
  (delete-other-windows)
  (dotimes (_ 5)
    (let ((dw (- width (window-body-width nil t)))
          (dh (- height (window-body-height nil t))))
      (unless (and (zerop dw) (zerop dh))
        (let ((want (list (+ (frame-text-width) dw) (+ (frame-text-height) dh))))
          (set-frame-size nil (car want) (cadr want) t)
          (ignore-errors
            (brix-gui-wait (lambda ()
                             (redisplay t)
                             (and (equal want (list (frame-text-width) (frame-text-height)))
                                  (= (+ (window-pixel-height (frame-root-window))
                                        (window-pixel-height (minibuffer-window)))
                                     (frame-text-height))))
                           5 "the frame's new size"))))))
  (unless (equal (list width height) (list (window-body-width nil t) (window-body-height nil t)))
    (error "Window body is %dx%d, not %dx%d" (window-body-width nil t)
           (window-body-height nil t) width height)))

;;;; Key latency

(defvar brix-bench--key-sends nil "Send times of the X key events, newest first.")
(defvar brix-bench--key-runs nil "Times the key's command started, newest first.")
(defvar brix-bench--sender nil "The shell loop sending keys.")

(defun brix-bench--pre-command ()
  "Note when the benchmark's key has started its command."
  (when (equal (this-command-keys) "m")
    (push (float-time) brix-bench--key-runs)))

(defun brix-bench--sender-output (_process text)
  "Collect the send times in TEXT."
  (dolist (line (split-string text "\n" t))
    (let ((n (string-to-number line)))
      (when (> n 0) (push n brix-bench--key-sends)))))

(defun brix-bench-keys-start ()
  "Start sending `m' as X key events every 0.4 to 0.6 s.
One xdotool runs throughout and reads its commands from a pipe, so that
the time stamped just before a command is written is the time the event
goes out, not the start of a new xdotool."
  (setq brix-bench--key-sends nil brix-bench--key-runs nil)
  (add-hook 'pre-command-hook #'brix-bench--pre-command)
  (brix-gui-focus)
  (setq brix-bench--sender
        (make-process
         :name "brix-bench-keys" :connection-type 'pipe :noquery t
         :command (list "bash" "-c"
                        (format "exec 3> >(exec xdotool -); sleep 0.3; \
while :; do sleep 0.$((%d + RANDOM %% 200)); \
printf '%%s\\n' \"$EPOCHREALTIME\"; echo 'key m' >&3; done"
                                (round (* 1000 (- brix-bench-key-interval 0.1)))))
         :filter #'brix-bench--sender-output)))

(defun brix-bench-keys-stop ()
  "Stop sending keys; return the latencies in milliseconds, and the lost count."
  (when (process-live-p brix-bench--sender)
    (delete-process brix-bench--sender))
  ;; The last key may still be on its way.
  (brix-bench-idle 0.3)
  (remove-hook 'pre-command-hook #'brix-bench--pre-command)
  (let ((sends (sort (copy-sequence brix-bench--key-sends) #'<))
        (runs (sort (copy-sequence brix-bench--key-runs) #'<))
        (latencies nil) (lost 0))
    ;; Each key's command is the first one to start after it was sent and
    ;; before the next key was sent.
    (while sends
      (let* ((s (pop sends))
             (limit (or (car sends) (+ s 1.0))))
        (while (and runs (< (car runs) s)) (pop runs))
        (if (and runs (< (car runs) limit))
            (push (* 1000 (- (pop runs) s)) latencies)
          (cl-incf lost))))
    (cons (sort latencies #'<) lost)))

(defun brix-bench-percentile (sorted p)
  "Return the P-th percentile (P from 0 to 100) of the SORTED numbers, or nil."
  (when sorted
    (nth (min (1- (length sorted)) (floor (* (/ p 100.0) (length sorted)))) sorted)))

;;;; The two players

(defvar brix-bench--ring-frames 0
  "The worker's frame count in the newest frame taken from a ring.")

(defun brix-bench--note-take (take)
  "Note the worker's frame count in TAKE, a result of async-take."
  (when take (setq brix-bench--ring-frames (nth 2 take)))
  take)

(define-derived-mode brix-bench-baseline-mode special-mode "Baseline"
  "The benchmark's hand-written player.")
(define-key brix-bench-baseline-mode-map "m" #'ignore)

(defvar-local brix-bench--baseline nil
  "The baseline's state: (PLAYER TIMER DIR SHOWN IMAGE).")

(defun brix-bench-baseline-start (source width height fps)
  "Play SOURCE in the simplest sound way; return the buffer.
A ring at WIDTH x HEIGHT and FPS; a timer at twice FPS that shows each
new ring file as an image of its own descriptor (unique by its frame number)
and drops the one before from the image cache; a buffer without undo."
  (let* ((buffer (get-buffer-create "*baseline*"))
         (dir (make-temp-file "brix-bench-baseline" t))
         (player (brix-video-mpv--native-create '(("ao" . "null")))))
    (switch-to-buffer buffer)
    (brix-bench-baseline-mode)
    (setq buffer-undo-list t)
    (let ((inhibit-read-only t)) (erase-buffer) (insert " "))
    (setq-local cursor-type nil)
    (brix-video-mpv--native-command player (list "loadfile" source))
    (brix-video-mpv--native-async-start player (expand-file-name "f" dir) width height fps)
    (setq brix-bench--baseline (list player nil dir 0 nil))
    (setf (nth 1 brix-bench--baseline)
          (run-with-timer
           0 (/ 1.0 (* 2 fps))
           (lambda ()
             (with-current-buffer buffer
               (brix-video-mpv--native-poll-events player)
               (let ((take (brix-video-mpv--native-async-take player)))
                 (when take
                   (let ((old (nth 4 brix-bench--baseline))
                         (image (create-image (nth 1 take) 'tiff nil :frame-serial (nth 2 take)))
                         (inhibit-read-only t))
                     (put-text-property 1 2 'display image)
                     (when old (image-flush old))
                     (setf (nth 4 brix-bench--baseline) image)
                     (cl-incf (nth 3 brix-bench--baseline)))))))))
    buffer))

(defun brix-bench-baseline-shown (buffer)
  "Frames the baseline BUFFER has shown."
  (nth 3 (buffer-local-value 'brix-bench--baseline buffer)))

(defun brix-bench-baseline-stop (buffer)
  "Stop the baseline of BUFFER and kill it."
  (with-current-buffer buffer
    (pcase-let ((`(,player ,timer ,dir . ,_) brix-bench--baseline))
      (cancel-timer timer)
      (brix-video-mpv--native-destroy player)
      (delete-directory dir t)))
  (kill-buffer buffer))

;;;; One measurement

(defun brix-bench-measure (who case seconds)
  "Play CASE with WHO (`package' or `baseline') and measure for SECONDS.
Return a plist of the figures."
  (pcase-let* ((`(,_sw ,_sh ,fps ,w ,h) case)
               (source (brix-bench-source case)))
    (brix-bench-set-body-size w h)
    (let* ((threads (brix-gui-thread-count))
           (buffer (if (eq who 'package)
                       (brix-video-mpv-play source)
                     (brix-bench-baseline-start source w h fps)))
           (rss-mid nil)
           (shown (if (eq who 'package)
                      (lambda () (buffer-local-value 'brix-video-mpv-frames-shown buffer))
                    (lambda () (brix-bench-baseline-shown buffer)))))
      (unwind-protect
          (progn
            (brix-gui-wait (lambda () (> (funcall shown) 0)) 30 "the first frame")
            (brix-bench-idle brix-bench-warmup)
            (garbage-collect)
            (brix-bench-keys-start)
            (let ((t0 (float-time)) (cpu0 (brix-bench-cpu)) (rss0 (brix-bench-rss))
                  (shown0 (funcall shown)) (ring0 brix-bench--ring-frames)
                  (load0 (brix-bench-load)) (gcs0 gcs-done))
              (brix-bench-idle (/ seconds 2.0))
              (setq rss-mid (brix-bench-rss))
              (brix-bench-idle (/ seconds 2.0))
              (let* ((dt (- (float-time) t0)) (cpu1 (brix-bench-cpu)) (rss1 (brix-bench-rss))
                     (shown1 (funcall shown)) (ring1 brix-bench--ring-frames)
                     (keys (brix-bench-keys-stop))
                     (frame-size (brix-gui-shown-frame-size buffer)))
                (list :who who :case case :seconds dt
                      :fps (/ (- shown1 shown0) dt)
                      :written (/ (- ring1 ring0) dt)
                      :main (* 100 (/ (- (car cpu1) (car cpu0)) dt))
                      :total (* 100 (/ (- (cdr cpu1) (cdr cpu0)) dt))
                      :rss0 rss0 :rss-mid rss-mid :rss1 rss1
                      :gcs (- gcs-done gcs0)
                      :frame-size frame-size
                      :keys (car keys) :lost (cdr keys)
                      :load (/ (+ load0 (brix-bench-load)) 2)))))
        (if (eq who 'package)
            (kill-buffer buffer)
          (brix-bench-baseline-stop buffer))
        (ignore-errors
          (brix-gui-wait (lambda () (<= (brix-gui-thread-count) threads)) 10 "the threads to end"))))))

;;;; Report

(defun brix-bench-row (r)
  "One line of the table for result R."
  (let ((keys (plist-get r :keys)))
    (format "%-28s %-8s %6.1f %6.1f %6.1f %6.1f  %5s %5s %3d/%-2d %6.1f %+6.1f %+6.1f %3d %5.2f"
            (brix-bench-case-name (plist-get r :case))
            (plist-get r :who)
            (plist-get r :fps) (plist-get r :written)
            (plist-get r :main) (plist-get r :total)
            (if keys (format "%.1f" (brix-bench-percentile keys 50)) "-")
            (if keys (format "%.1f" (brix-bench-percentile keys 95)) "-")
            (length keys) (plist-get r :lost)
            (plist-get r :rss0) (- (plist-get r :rss1) (plist-get r :rss0))
            (- (plist-get r :rss1) (plist-get r :rss-mid))
            (plist-get r :gcs) (plist-get r :load))))

(defconst brix-bench-header
  (concat (format "%-28s %-8s %6s %6s %6s %6s  %5s %5s %6s %6s %6s %6s %3s %5s"
                  "case" "who" "fps" "ring" "main%" "cpu%" "p50ms" "p95ms" "keys"
                  "rssMB" "growMB" "2ndMB" "gcs" "load")
          "\n"))

(defun brix-bench-verdicts (results)
  "Lines comparing RESULTS with the goals."
  (let (lines)
    (dolist (r results)
      (when (eq (plist-get r :who) 'package)
        (pcase-let* ((`(,sw ,_sh ,fps ,w ,_h) (plist-get r :case))
                     (base (cl-find-if (lambda (b) (and (eq (plist-get b :who) 'baseline)
                                                        (equal (plist-get b :case) (plist-get r :case))))
                                       results))
                     (name (brix-bench-case-name (plist-get r :case)))
                     (keys (plist-get r :keys))
                     (p95 (brix-bench-percentile keys 95)))
          (when (<= fps 30)
            (push (format "%-4s %s: %.1f of %d frames/s shown (goal: every frame)"
                          (if (>= (plist-get r :fps) (* 0.98 fps)) "ok" "FAIL") name
                          (plist-get r :fps) fps)
                  lines))
          (when (and (= fps 60) (= sw 1280) (= w 1280))
            (push (format "%-4s %s: %.1f frames/s shown (goal: at least 55)"
                          (if (>= (plist-get r :fps) 55) "ok" "FAIL") name (plist-get r :fps))
                  lines))
          (push (format "%-4s %s: key p95 %s ms (goal: below 50)"
                        (if (and p95 (< p95 50)) "ok" "FAIL") name
                        (if p95 (format "%.1f" p95) "none"))
                lines)
          (push (format "%-4s %s: memory %+.1f MB over %.0f s, %+.1f MB in its second half (goal: below 20 MB over 60 s)"
                        (if (< (- (plist-get r :rss1) (plist-get r :rss0)) 20) "ok" "FAIL") name
                        (- (plist-get r :rss1) (plist-get r :rss0)) (plist-get r :seconds)
                        (- (plist-get r :rss1) (plist-get r :rss-mid)))
                lines)
          (when base
            (let ((ratio (/ (plist-get r :total) (max 0.1 (plist-get base :total))))
                  (main-ratio (/ (plist-get r :main) (max 0.1 (plist-get base :main)))))
              (push (format "%-4s %s: CPU %.2f x the baseline's (main thread %.2f x) at %.1f vs %.1f frames/s (goal: at most 1)"
                            (if (<= ratio 1.0) "ok" "FAIL") name ratio main-ratio
                            (plist-get r :fps) (plist-get base :fps))
                    lines))))))
    (nreverse lines)))

(defun brix-bench-write (results out)
  "Write the table of RESULTS and the verdicts to OUT, and return the text."
  (let ((text (concat
               (format "Emacs %s, %d s per package run, %d s per baseline run, %d s warm-up; \
keys every %.1f s (mean)\n"
                       emacs-version brix-bench-seconds brix-bench-baseline-seconds
                       brix-bench-warmup brix-bench-key-interval)
               (let ((form (getenv "BRIX_BENCH_EVAL")))
                 (if (and form (not (string-empty-p form)))
                     (format "Package set up with %s\n" form)
                   ""))
               "fps: frames shown per second; ring: frames the worker wrote per second;\n"
               "main%/cpu%: Emacs's main thread / whole process (100 = one core);\n"
               "p50/p95: X key event to command (keys: matched/lost);\n"
               "rssMB: resident memory after the warm-up; growMB: its growth over the run,\n"
               "2ndMB: over the run's second half; gcs: garbage collections in the run;\n"
               "load: the machine's one-minute load average.\n\n"
               brix-bench-header
               (mapconcat #'brix-bench-row results "\n")
               "\n\n"
               (mapconcat #'identity (brix-bench-verdicts results) "\n")
               "\n")))
    (when out (with-temp-file out (insert text)))
    text))

;;;; The feed: wake-up pipe and observed properties against timers

;; Same run, both feeds of the package (`brix-video-mpv--use-feed'): Emacs's
;; CPU and timer runs while playing and while paused, the delay from the
;; worker writing a frame to Lisp showing it, the time from a seek to its
;; first new picture, and the time from `brix-video-mpv-play' to the first
;; picture beside the mpv program's (--vo=x11) in the same run.

(defvar brix-bench--feed-counts nil "Counters of the feed runs: an alist.")
(defvar brix-bench--feed-delays nil "Frame delays in ms, newest first.")
(defvar brix-bench--seek-at nil "When the pending seek was asked for, or nil.")
(defvar brix-bench--seek-restarted nil "Non-nil once the pending seek restarted playback.")
(defvar brix-bench--seek-times nil "Seek-to-picture times in ms, newest first.")

(defun brix-bench--count (name &rest _)
  "Count one NAME in `brix-bench--feed-counts'."
  (cl-incf (alist-get name brix-bench--feed-counts 0)))

(defun brix-bench--tick-count (&rest _) (brix-bench--count 'ticks))
(defun brix-bench--woken-count (&rest _) (brix-bench--count 'wakes))

(defun brix-bench--shown (file _serial _frame)
  "Note the delay since the worker wrote FILE, and a seek's first picture."
  (let ((now (float-time))
        (mtime (file-attribute-modification-time (file-attributes file))))
    (when mtime
      (push (* 1000 (- now (float-time mtime))) brix-bench--feed-delays))
    (when (and brix-bench--seek-at brix-bench--seek-restarted)
      (push (* 1000 (- now brix-bench--seek-at)) brix-bench--seek-times)
      (setq brix-bench--seek-at nil))))

(defun brix-bench--seek-event (event)
  "Note the playback restart that follows a pending seek (EVENT)."
  (when (and brix-bench--seek-at (eq (plist-get event :event) 'playback-restart))
    (setq brix-bench--seek-restarted t)))

(defun brix-bench--feed-window (seconds)
  "CPU (main thread %), timer runs, wake-ups and frames shown a second over SECONDS."
  (setq brix-bench--feed-counts nil)
  (let ((t0 (float-time)) (cpu0 (brix-bench-cpu)) (shown0 brix-video-mpv-frames-shown))
    (brix-bench-idle seconds)
    (let ((dt (- (float-time) t0)))
      (list (* 100 (/ (- (car (brix-bench-cpu)) (car cpu0)) dt))
            (/ (alist-get 'ticks brix-bench--feed-counts 0) dt)
            (/ (alist-get 'wakes brix-bench--feed-counts 0) dt)
            (/ (- brix-video-mpv-frames-shown shown0) dt)))))

(defun brix-bench--first-picture (source display)
  "Seconds from `brix-video-mpv-play' of SOURCE with DISPLAY to its first picture.
Return (SECONDS . BUFFER)."
  (let* ((brix-video-mpv-display display)
         (t0 (float-time))
         (buffer (brix-video-mpv-play source)))
    (brix-gui-wait (lambda ()
                     (if (eq display 'software)
                         (> (buffer-local-value 'brix-video-mpv-frames-shown buffer) 0)
                       (> (brix-video-mpv--native-gpu-frame-count
                           (buffer-local-value 'brix-video-mpv-player buffer))
                          0)))
                   30 "the first picture")
    (redisplay t)
    (cons (- (float-time) t0) buffer)))

(defun brix-bench--mpv-first-picture (source)
  "Seconds from starting the mpv program on SOURCE to its first video output line.
mpv prints \"VO: [x11] ...\" as its output takes the first frame.  Nil
without the program."
  (when (executable-find "mpv")
    (let* ((seen nil)
           (t0 (float-time))
           (proc (make-process
                  :name "bench-mpv" :noquery t :connection-type 'pipe
                  :command (list "mpv" "--no-config" "--vo=x11" "--ao=null" "--length=3"
                                 "--geometry=960x540" source)
                  :filter (lambda (_p text)
                            (when (and (not seen) (string-match-p "VO: \\[x11\\]" text))
                              (setq seen (- (float-time) t0)))))))
      (unwind-protect
          (ignore-errors (brix-gui-wait (lambda () seen) 30 "mpv's first picture"))
        (when (process-live-p proc) (delete-process proc)))
      seen)))

(defun brix-bench-feed-case (feed display fps)
  "Measure the package with FEED (t or nil) and DISPLAY at FPS frames a second."
  (let* ((brix-video-mpv--use-feed feed)
         (source (format "av://lavfi:testsrc2=size=1920x1080:rate=%d" fps))
         (first (brix-bench--first-picture source display))
         (buffer (cdr first))
         (result (list :feed feed :display display :fps fps :first (car first))))
    (unwind-protect
        (with-current-buffer buffer
          (brix-bench-idle brix-bench-warmup)
          (setq brix-bench--feed-delays nil)
          (setq result (append result (list :playing (brix-bench--feed-window brix-bench-feed-seconds))))
          (setq result (append result (list :delays brix-bench--feed-delays)))
          ;; Seeks as the <right> key asks for them.
          (setq brix-bench--seek-times nil)
          (dotimes (_ 8)
            (setq brix-bench--seek-restarted nil
                  brix-bench--seek-at (float-time))
            (brix-video-mpv-seek-forward)
            (ignore-errors
              (brix-gui-wait (lambda () (null brix-bench--seek-at)) 5 "the picture after a seek"))
            (brix-bench-idle 0.3))
          (setq result (append result (list :seeks brix-bench--seek-times)))
          (brix-video-mpv-pause)
          (brix-bench-idle 1.0)
          (append result (list :paused (brix-bench--feed-window brix-bench-feed-seconds))))
      (kill-buffer buffer))))

(defconst brix-bench-feed-seconds (max 3 (/ brix-bench-seconds 2))
  "Measured seconds of each feed window.")

(defun brix-bench-feed-rows (results)
  "The table of the feed RESULTS."
  (concat
   "\nFeed: event-driven (pipe) against timers (poll), 1920x1080 sources shown in the frame\n"
   "shown: frames shown a second (software); main%: Emacs's main thread;\n"
   "ticks/s: timer runs; wakes/s: pipe wake-ups; p...: the same while paused;\n"
   "lavfi's duration grows with each frame, so it wakes the pipe at the frame rate too;\n"
   "delay: frame written to shown (ms); seek: seek asked to its first picture (ms);\n"
   "first: play to first picture (s)\n\n"
   (format "%-5s %-9s %3s | %5s %6s %6s %6s | %6s %6s %6s | %6s %6s | %6s %6s | %5s\n"
           "feed" "display" "fps" "shown" "main%" "tick/s" "wake/s" "pmain%" "ptick" "pwake"
           "d-p50" "d-p95" "s-p50" "s-p95" "first")
   (mapconcat
    (lambda (r)
      (let ((pl (plist-get r :playing)) (pa (plist-get r :paused))
            (d (sort (copy-sequence (plist-get r :delays)) #'<))
            (sk (sort (copy-sequence (plist-get r :seeks)) #'<)))
        (format "%-5s %-9s %3d | %5.1f %6.1f %6.1f %6.1f | %6.1f %6.1f %6.1f | %6s %6s | %6s %6s | %5.2f"
                (if (plist-get r :feed) "pipe" "poll") (plist-get r :display) (plist-get r :fps)
                (nth 3 pl) (nth 0 pl) (nth 1 pl) (nth 2 pl) (nth 0 pa) (nth 1 pa) (nth 2 pa)
                (if d (format "%.1f" (brix-bench-percentile d 50)) "-")
                (if d (format "%.1f" (brix-bench-percentile d 95)) "-")
                (if sk (format "%.0f" (brix-bench-percentile sk 50)) "-")
                (if sk (format "%.0f" (brix-bench-percentile sk 95)) "-")
                (plist-get r :first))))
    results "\n")
   "\n"))

(defun brix-bench-feed-run (out previous)
  "Run the feed comparison; append its table to PREVIOUS text in OUT."
  (advice-add 'brix-video-mpv--tick :before #'brix-bench--tick-count)
  (advice-add 'brix-video-mpv--woken :before #'brix-bench--woken-count)
  (advice-add 'brix-video-mpv--show-frame :before #'brix-bench--shown)
  (add-hook 'brix-video-mpv-event-functions #'brix-bench--seek-event)
  (brix-bench-set-body-size 960 540)
  (let ((results nil) (mpv-times nil) (ours nil))
    (dolist (display (if (brix-video-mpv--native-gpu-available-p) '(software overlay) '(software)))
      (dolist (fps '(25 60))
        (dolist (feed '(t nil))
          (message "bench: feed %s, %s, %d fps ..." (if feed "pipe" "poll") display fps)
          (let ((r (condition-case err (brix-bench-feed-case feed display fps)
                     (error (message "bench: %S" err) nil))))
            (when r
              (setq results (append results (list r)))
              (when (and feed (eq display 'software))
                (push (plist-get r :first) ours)))))))
    ;; The mpv program opening the same source, twice.
    (dotimes (_ 2)
      (let ((s (brix-bench--mpv-first-picture "av://lavfi:testsrc2=size=1920x1080:rate=25")))
        (when s (push s mpv-times))))
    (let ((text (concat previous (brix-bench-feed-rows results)
                        (if (and mpv-times ours)
                            (format "\nFirst picture: package (pipe, software, best of %d) %.2f s, mpv --vo=x11 %.2f s (best of %d): %.2f x (goal: at most 1.1)\n"
                                    (length ours) (apply #'min ours) (apply #'min mpv-times) (length mpv-times)
                                    (/ (apply #'min ours) (apply #'min mpv-times)))
                          "\nFirst picture against mpv: no mpv program (scripts/install-deps.sh bench)\n"))))
      (when out (with-temp-file out (insert text)))
      text)))

;;;; Main

(defun brix-bench-run ()
  "Run every case and write the results."
  (brix-gui-log-to-stderr)
  (add-to-list 'load-path (getenv "BRIX_GUI_LISP"))
  (require 'brix-video-mpv)
  (setq brix-video-mpv-module-file (getenv "BRIX_TEST_MODULE")
        brix-video-mpv-mpv-options '(("ao" . "null"))
        brix-video-mpv-display 'software
        frame-resize-pixelwise t
        window-resize-pixelwise t)
  (brix-video-mpv--ensure-module)
  (let ((form (getenv "BRIX_BENCH_EVAL")))
    (when (and form (not (string-empty-p form)))
      (message "bench: %S" (eval (car (read-from-string form)) t))))
  (advice-add 'brix-video-mpv--native-async-take :filter-return #'brix-bench--note-take)
  (menu-bar-mode -1) (tool-bar-mode -1) (scroll-bar-mode -1) (blink-cursor-mode -1)
  (let ((only (getenv "BRIX_BENCH_ONLY"))
        (out (getenv "BRIX_BENCH_OUT"))
        results)
    (dolist (case brix-bench-cases)
      (when (or (null only) (string-empty-p only)
                (string-match-p only (brix-bench-case-name case)))
        ;; Which goes first alternates: the first one also warms the heap.
        (dolist (who (if (cl-evenp (cl-position case brix-bench-cases))
                         '(package baseline)
                       '(baseline package)))
          (message "bench: %s, %s ..." (brix-bench-case-name case) who)
          (let ((r (brix-bench-measure who case (if (eq who 'package)
                                                    brix-bench-seconds
                                                  brix-bench-baseline-seconds))))
            (message "%s" (brix-bench-row r))
            (setq results (append results (list r)))
            (brix-bench-write results out)))))
    (let ((text (brix-bench-write results out)))
      (unless (equal (getenv "BRIX_BENCH_FEED") "0")
        (brix-bench-feed-run out text)))
    (brix-gui-exit 0)))

(brix-gui-run-at-startup #'brix-bench-run)

;;; gui-bench.el ends here
