;;; standin-lisp-tests.el --- the Lisp package against the stand-in libmpv  -*- lexical-binding: t -*-

;; The logic of lisp/brix-video-mpv.el: frame sizes from the window and the
;; video, keys to mpv commands, events to states, the timer's life, frames
;; shown without stale images or undo, and clean-up.  The stand-in records
;; every command and lets the tests queue events, set properties (the video's
;; size through the "set" command or options) and announce frames.  Batch
;; Emacs shows no images, so the tests that look at the picture pretend that
;; it does and stub `image-flush'.

;;; Code:

(require 'brix-test)
(require 'brix-video-mpv)

;; The timers' feed, for a libmpv that can neither observe properties nor
;; wake Lisp; standin-feed-tests.el follows the feed through the wake-up pipe.
(brix-test-use-polling-standin)

(defconst brix-lt-lisp-dir
  (or (getenv "BRIX_TEST_LISP")
      (expand-file-name "../../lisp" (file-name-directory (or load-file-name buffer-file-name)))))

(defun brix-lt-last-command ()
  "The words of the last command the stand-in got from this buffer's player."
  (brix-video-mpv-property "standin-last-command"))

(defun brix-lt-tick ()
  "One timer run of the current buffer's player."
  (brix-video-mpv--tick (current-buffer)))

(defun brix-lt-live-handles ()
  "The stand-in's process-wide count of live mpv handles."
  (let ((p (brix-video-mpv--native-create)))
    (prog1 (1- (brix-video-mpv--native-get-property p "standin-live-handles"))
      (brix-video-mpv--native-destroy p))))

(defmacro brix-lt-pretend-images (flushed &rest body)
  "Run BODY as if Emacs showed images; push each flushed image onto FLUSHED."
  (declare (indent 1))
  `(cl-letf (((symbol-function 'display-images-p) (lambda (&rest _) t))
             ((symbol-function 'image-flush) (lambda (image &rest _) (push image ,flushed))))
     ,@body))

(defun brix-lt-redisplay-begins ()
  "Do what Emacs does as a redisplay begins (batch Emacs has none)."
  (funcall pre-redisplay-function t))

(defun brix-lt-redisplay ()
  "As if a redisplay ran, then a player's timer: pictures no window shows go."
  (brix-lt-redisplay-begins)
  (brix-video-mpv--reap))

(defun brix-lt-next-frame (&optional no-redisplay)
  "Announce a frame and wait until the buffer has taken a new one; return its image descriptor.
A redisplay begins after it, as in Emacs, unless NO-REDISPLAY is non-nil."
  (let ((before brix-video-mpv--frames-taken)
        (window (brix-video-mpv--display-window)))
    (should (eq (brix-video-mpv--native-command brix-video-mpv-player '("standin-update" "1")) 0))
    (should (brix-test-wait-until
             (progn (brix-video-mpv--update-frame window)
                    (> brix-video-mpv--frames-taken before))))
    (unless no-redisplay (brix-lt-redisplay-begins))
    brix-video-mpv--image))

;;;; Pure parts

(ert-deftest brix-lisp-fit-and-margins ()
  "The picture fills the body as far as the video's aspect ratio allows, centred."
  (dolist (case '(((1920 . 1080) (1000 . 600) (1000 . 562) (0 . 19))
                  ((640 . 480) (1000 . 600) (800 . 600) (100 . 0))
                  ((100 . 100) (3000 . 2000) (2000 . 2000) (500 . 0))
                  (nil (1600 . 900) (1600 . 900) (0 . 0))
                  (nil (1000 . 1000) (1000 . 562) (0 . 219))
                  ((1280 . 720) (0 . 0) (1 . 1) (0 . 0))
                  ((1920 . 1080) (20000 . 20000) (8192 . 4608) (5904 . 7696))
                  ((1 . 1000) (500 . 500) (1 . 500) (249 . 0))))
    (pcase-let ((`(,video ,body ,size ,margins) case))
      (ert-info ((format "%S in %S" video body))
        (should (equal (brix-video-mpv--fit video body) size))
        (should (equal (brix-video-mpv--margins size body) margins))))))

(ert-deftest brix-lisp-action-words ()
  "Every action is one mpv command, with the steps of the options."
  (dolist (case '((pause ("cycle" "pause"))
                  (seek-forward ("seek" "5" "relative+exact"))
                  (seek-backward ("seek" "-5" "relative+exact"))
                  (seek-forward-long ("seek" "60" "relative+exact"))
                  (seek-backward-long ("seek" "-60" "relative+exact"))
                  (seek-forward-exact ("seek" "1" "relative+exact"))
                  (seek-backward-exact ("seek" "-1" "relative+exact"))
                  (faster ("multiply" "speed" "1.1"))
                  (slower ("multiply" "speed" "0.909091"))
                  (normal-speed ("set" "speed" "1"))
                  (frame-step ("frame-step"))
                  (frame-back ("frame-back-step"))
                  (volume-up ("add" "volume" "5"))
                  (volume-down ("add" "volume" "-5"))
                  (mute ("cycle" "mute"))
                  (restart ("seek" "0" "absolute"))))
    (should (equal (brix-video-mpv--action-words (car case)) (cadr case))))
  (let ((brix-video-mpv-seek-step 2.5) (brix-video-mpv-long-seek-step 30)
        (brix-video-mpv-speed-step 1.25) (brix-video-mpv-volume-step 2))
    (should (equal (brix-video-mpv--action-words 'seek-backward) '("seek" "-2.5" "relative+exact")))
    (should (equal (brix-video-mpv--action-words 'seek-forward-long) '("seek" "30" "relative+exact")))
    (should (equal (brix-video-mpv--action-words 'slower) '("multiply" "speed" "0.8")))
    (should (equal (brix-video-mpv--action-words 'volume-up) '("add" "volume" "2"))))
  ;; Key frames only, when asked; the exact 1 s steps stay exact.
  (let ((brix-video-mpv-seek-precision 'keyframes))
    (should (equal (brix-video-mpv--action-words 'seek-forward) '("seek" "5" "relative+keyframes")))
    (should (equal (brix-video-mpv--action-words 'seek-backward-exact)
                   '("seek" "-1" "relative+exact"))))
  (should-error (brix-video-mpv--action-words 'dance)))

(ert-deftest brix-lisp-events-to-states ()
  "Each event moves the state as the mode line should tell it."
  (dolist (case '((idle (:event start-file) loading)
                  (loading (:event file-loaded) playing)
                  (paused (:event file-loaded) paused)
                  (loading (:event video-reconfig) loading)
                  (playing (:event seek) playing)
                  (playing (:event playback-restart) playing)
                  (playing (:event end-file :reason eof :error nil) finished)
                  (loading (:event end-file :reason error :error "loading failed") failed)
                  (playing (:event end-file :reason stop :error nil) idle)
                  (failed (:event end-file :reason stop :error nil) failed)
                  (finished (:event end-file :reason other :error nil) finished)
                  (playing (:event shutdown) closed)))
    (should (eq (brix-video-mpv--next-state (car case) (cadr case)) (nth 2 case))))
  (dolist (case '((playing nil nil playing) (playing t nil paused) (paused nil nil playing)
                  (playing t t finished) (finished nil nil playing)
                  (loading t t loading) (failed nil t failed) (idle t nil idle)))
    (should (eq (apply #'brix-video-mpv--settled-state (butlast case)) (car (last case))))))

(ert-deftest brix-lisp-status-text ()
  "The mode line shows the state, position/duration, speed and volume."
  (dolist (case '(((playing 65.3 3725.0 1.0 80.0 nil) " playing 1:05/1:02:05 ×1.00 vol 80")
                  ((paused 0.0 59.9 1.5 100.0 t) " paused 0:00/0:59 ×1.50 muted")
                  ((finished nil nil nil nil nil) " finished -/-")
                  ((loading 3.0 10.0 1.0 100.0 nil) " loading")
                  ((failed nil nil nil nil nil) " failed")))
    (should (equal (apply #'brix-video-mpv--status-text (car case)) (cadr case)))))

(ert-deftest brix-lisp-poll-interval ()
  "Software players look for frames at twice the shown rate, only when needed."
  (let ((brix-video-mpv-max-fps 60) (brix-video-mpv-check-interval 0.25))
    (should (= (brix-video-mpv--poll-interval 'software 'playing t nil 25) 0.02))
    (should (= (brix-video-mpv--poll-interval 'software 'loading t nil nil) (/ 1.0 60)))
    (should (= (brix-video-mpv--poll-interval 'software 'paused t t 30) (/ 1.0 60)))
    (should (= (brix-video-mpv--poll-interval 'overlay 'paused t nil 30) 0.25))
    (dolist (state '(paused finished failed idle closed))
      (should-not (brix-video-mpv--poll-interval 'software state t nil 25)))
    (should-not (brix-video-mpv--poll-interval 'software 'playing nil t 25))
    (should-not (brix-video-mpv--poll-interval 'overlay 'playing nil nil 25))
    ;; Windows on iconified frames: a slow check, whatever the state.
    (dolist (kind '(software overlay))
      (should (= (brix-video-mpv--poll-interval kind 'paused 'iconified nil 25) 1.0)))
    (let ((brix-video-mpv-max-fps 10))
      (should (= (brix-video-mpv--poll-interval 'software 'playing t nil 25) 0.05)))))

(ert-deftest brix-lisp-choose-kind ()
  "`brix-video-mpv-display' picks the kind; an overlay asked for where none exists is an error."
  (should (eq (brix-video-mpv--choose-kind 'auto t) 'overlay))
  (should (eq (brix-video-mpv--choose-kind 'auto nil) 'software))
  (should (eq (brix-video-mpv--choose-kind 'software t) 'software))
  (should (eq (brix-video-mpv--choose-kind 'overlay t) 'overlay))
  (should-error (brix-video-mpv--choose-kind 'overlay nil) :type 'user-error))

(ert-deftest brix-lisp-frame-images-are-unique ()
  "The same ring file as two frames gives two image descriptors that are not `equal'."
  (let ((a (brix-video-mpv--frame-image "/tmp/r/frame-3.tif" 1 '(0 . 0)))
        (b (brix-video-mpv--frame-image "/tmp/r/frame-3.tif" 13 '(0 . 0))))
    (should-not (equal a b))
    (should (eq (plist-get (cdr a) :type) 'tiff))
    (should (equal (plist-get (cdr b) :file) "/tmp/r/frame-3.tif"))))

(ert-deftest brix-lisp-normalize-source ()
  "File names are expanded (even with a colon in them); URLs and lavfi graphs are not."
  (let* ((dir (brix-test-make-dir "lisp-sources"))
         (default-directory dir))
    (write-region "" nil (expand-file-name "clip:1.mp4" dir))
    (dolist (case `(("clip:1.mp4" ,(expand-file-name "clip:1.mp4" dir))
                    ("a.mp4" ,(expand-file-name "a.mp4" dir))
                    ("~/v.mkv" ,(expand-file-name "~/v.mkv"))
                    ("av://lavfi:testsrc2" "av://lavfi:testsrc2")
                    ("https://example.org/v.webm" "https://example.org/v.webm")))
      (should (equal (brix-video-mpv--normalize-source (car case)) (cadr case))))
    ;; Buffer names: a file's own name, a URL in full; on Windows a drive
    ;; letter is no URL scheme.
    (dolist (case '((gnu/linux "/x/clip.mp4" "*video: clip.mp4*")
                    (gnu/linux "av://lavfi:testsrc2" "*video: av://lavfi:testsrc2*")
                    (windows-nt "c:/x/clip.mp4" "*video: clip.mp4*")
                    (windows-nt "https://h/v.webm" "*video: https://h/v.webm*")))
      (let ((system-type (car case)))
        (should (equal (brix-video-mpv--buffer-name (nth 1 case)) (nth 2 case)))))))

(ert-deftest brix-lisp-module-candidates ()
  "The module is looked for beside the package, then in a checkout's build folder."
  (let ((brix-video-mpv-module-file nil)
        (name (concat "brix-video-mpv" module-file-suffix)))
    (should (equal (brix-video-mpv--module-candidates)
                   (list (expand-file-name name brix-video-mpv--directory)
                         (expand-file-name (concat "../build/" name) brix-video-mpv--directory)))))
  (let ((brix-video-mpv-module-file "~/m.so"))
    (should (equal (brix-video-mpv--module-candidates) (list (expand-file-name "~/m.so")))))
  (should (equal (brix-video-mpv--source-root)
                 (file-name-as-directory (expand-file-name ".." brix-lt-lisp-dir)))))

(ert-deftest brix-lisp-build-module-runs-the-build ()
  "The build runs at the top of the checkout in a compilation buffer and says how it ended."
  (dolist (case '(("true" "module is built") ("false" "failed: exited abnormally with code 1")))
    (let* ((out (expand-file-name "build-dir.txt" (brix-test-make-dir "lisp-build")))
           (brix-video-mpv-build-command
            (format "%s && pwd > %s" (car case) (shell-quote-argument out)))
           (messages nil))
      (when (file-exists-p out) (delete-file out))
      (cl-letf (((symbol-function 'message)
                 (lambda (fmt &rest args) (push (apply #'format fmt args) messages))))
        (brix-video-mpv-build-module)
        (should (brix-test-wait-until
                 (cl-some (lambda (m) (string-match-p (cadr case) m)) messages))))
      (when (equal (car case) "true")
        (should (equal (string-trim (with-temp-buffer (insert-file-contents out) (buffer-string)))
                       (directory-file-name (brix-video-mpv--source-root)))))
      (when (file-exists-p out) (delete-file out))))
  (let ((brix-video-mpv--directory "/"))
    (should-error (brix-video-mpv-build-module) :type 'user-error)))

;;;; Players

(ert-deftest brix-lisp-play-makes-a-player-buffer ()
  "Play shows a new buffer in the selected window, loads the source and returns the buffer."
  (brix-test-with-standin-buffer buf "clip.mp4"
    (should (eq (window-buffer (selected-window)) buf))
    (should (eq major-mode 'brix-video-mpv-mode))
    (should (eq (type-of brix-video-mpv-player) 'user-ptr))
    (should (equal (brix-lt-last-command)
                   (list "loadfile" (expand-file-name "clip.mp4") "replace")))
    (should (string-match-p "clip\\.mp4" (buffer-name)))
    (should (file-directory-p brix-video-mpv--ring-dir))
    (should (string-prefix-p (file-truename temporary-file-directory)
                             (file-truename brix-video-mpv--ring-dir)))
    (should (memq buf brix-video-mpv--buffers))
    (should brix-video-mpv--timer)
    (brix-lt-tick)
    (should (eq brix-video-mpv--state 'playing))
    (should (equal brix-video-mpv--video-size '(640 . 360)))
    (should (= brix-video-mpv--fps 25))
    (should (string-prefix-p " playing" mode-line-process))
    ;; URLs and other sources reach libmpv unchanged.
    (brix-video-mpv-open "av://lavfi:testsrc2")
    (should (equal (brix-lt-last-command) '("loadfile" "av://lavfi:testsrc2" "replace")))))

(ert-deftest brix-lisp-keys-send-mpv-commands ()
  "Each key of the mode sends its mpv command to the buffer's player."
  (brix-test-with-standin-buffer buf "clip.mp4"
    (brix-lt-tick)
    (dolist (case '(("SPC" "cycle" "pause")
                    ("<left>" "seek" "-5" "relative+exact") ("<right>" "seek" "5" "relative+exact")
                    ("<down>" "seek" "-60" "relative+exact") ("<up>" "seek" "60" "relative+exact")
                    ("S-<left>" "seek" "-1" "relative+exact") ("S-<right>" "seek" "1" "relative+exact")
                    ("[" "multiply" "speed" "0.909091") ("]" "multiply" "speed" "1.1")
                    ("DEL" "set" "speed" "1")
                    ("," "frame-back-step") ("." "frame-step")
                    ("9" "add" "volume" "-5") ("0" "add" "volume" "5") ("m" "cycle" "mute")))
      (ert-info ((car case))
        (call-interactively (key-binding (kbd (car case))))
        (should (equal (brix-lt-last-command) (cdr case)))
        ;; A command keeps the timer running for its effect, even when paused.
        (should brix-video-mpv--timer)))
    (should (eq (key-binding "q") #'brix-video-mpv-quit))
    (should (eq (key-binding "s") #'brix-video-mpv-save-frame))
    (should (eq (key-binding "i") #'brix-video-mpv-info))))

(ert-deftest brix-lisp-pause-at-the-end-plays-again ()
  "The mode line follows pause and end; SPC at the end seeks to the start and plays."
  (brix-test-with-standin-buffer buf "clip.mp4"
    (brix-lt-tick)
    (brix-video-mpv-command "set" "pause" "yes")
    (brix-video-mpv--update-status)
    (should (eq brix-video-mpv--state 'paused))
    (should (string-prefix-p " paused" mode-line-process))
    (brix-video-mpv-command "set" "eof-reached" "yes")
    (brix-video-mpv--update-status)
    (should (eq brix-video-mpv--state 'finished))
    (should (string-prefix-p " finished" mode-line-process))
    (call-interactively (key-binding (kbd "SPC")))
    (should (equal (brix-lt-last-command) '("seek" "0" "absolute")))
    (let ((set (brix-video-mpv-property "standin-last-set")))
      (should (equal (cdr (assoc "name" set)) "pause"))
      (should (equal (cdr (assoc "format" set)) 3)))))

(ert-deftest brix-lisp-failed-source-leaves-buffer-usable ()
  "A source that fails is reported; the buffer then plays another one."
  (brix-test-with-standin-buffer buf "broken.mp4"
    (brix-lt-tick)
    (brix-video-mpv-command "standin-queue-event" 7 4 -13)
    (let ((messages nil))
      ;; The mode line is due, so the tick takes the event.
      (setq brix-video-mpv--wake-until 0 brix-video-mpv--status-time 0)
      (cl-letf (((symbol-function 'message)
                 (lambda (fmt &rest args) (push (apply #'format fmt args) messages))))
        (brix-lt-tick))
      (should (eq brix-video-mpv--state 'failed))
      (should (equal brix-video-mpv--error "loading failed"))
      (should (cl-some (lambda (m) (string-match-p "Cannot play .*broken\\.mp4: loading failed" m))
                       messages)))
    (should (string-prefix-p " failed" mode-line-process))
    (should-not brix-video-mpv--timer)
    (should (string-match-p "failed: loading failed" (brix-video-mpv-info)))
    ;; o (or g for the same source) plays another one in the same buffer.
    (brix-video-mpv-open "good.mp4")
    (should (equal (brix-lt-last-command) (list "loadfile" (expand-file-name "good.mp4") "replace")))
    (should (string-match-p "good\\.mp4" (buffer-name)))
    (should brix-video-mpv--timer)
    (brix-lt-tick)
    (should (eq brix-video-mpv--state 'playing))
    (revert-buffer)
    (should (equal (car (brix-lt-last-command)) "loadfile"))))

;; Event numbers of libmpv: 7 end-file (with reason and error), 17 video-reconfig.
(ert-deftest brix-lisp-events-taken-with-frames-and-mode-line ()
  "While a video plays, events are taken with a new frame or when the mode
line is due, not on every tick; while loading, on every tick."
  (let ((flushed nil))
    (brix-lt-pretend-images flushed
      (brix-test-with-standin-buffer buf "clip.mp4"
        (brix-lt-tick)
        (should (eq brix-video-mpv--state 'playing))
        (let ((brix-video-mpv-status-interval 3600))
          (brix-lt-tick)
          ;; No frame and the mode line not due: the end waits.
          (brix-video-mpv-command "set" "eof-reached" "yes")
          (brix-video-mpv-command "standin-queue-event" 7 0 0)
          (brix-lt-tick)
          (should (eq brix-video-mpv--state 'playing))
          ;; A new frame takes it.
          (brix-video-mpv-command "standin-update" 1)
          (should (brix-test-wait-until
                   (progn (brix-lt-tick) (eq brix-video-mpv--state 'finished)))))
        ;; The mode line due takes it too.
        (brix-video-mpv-command "set" "eof-reached" "no")
        (brix-video-mpv-open "other.mp4")
        (brix-lt-tick)
        (should (eq brix-video-mpv--state 'playing))
        (let ((brix-video-mpv-status-interval 3600))
          (brix-lt-tick)
          (brix-video-mpv-command "set" "eof-reached" "yes")
          (brix-video-mpv-command "standin-queue-event" 7 0 0)
          (brix-lt-tick)
          (should (eq brix-video-mpv--state 'playing))
          (setq brix-video-mpv--status-time 0)
          (brix-lt-tick)
          (should (eq brix-video-mpv--state 'finished))
          (should (string-prefix-p " finished" mode-line-process)))))))

(ert-deftest brix-lisp-mode-line-shows-the-state ()
  "The player buffer's own mode line shows its name and state; nil keeps Emacs's."
  (brix-test-with-standin-buffer buf "clip.mp4"
    (brix-lt-tick)
    ;; The state shows in `mode-line-modes' (the mode's name and its process).
    (should (memq 'mode-line-buffer-identification mode-line-format))
    (should (memq 'mode-line-modes mode-line-format))
    (should (string-prefix-p " playing" mode-line-process)))
  (let ((brix-video-mpv-mode-line-format nil))
    (brix-test-with-standin-buffer buf "clip.mp4"
      (should (equal mode-line-format (default-value 'mode-line-format))))))

(ert-deftest brix-lisp-frames-shown-without-stale-images-or-undo ()
  "Each frame gets its own image descriptor, the one it replaces leaves the cache, and the
buffer's text, undo list and modified flag never change."
  (let ((flushed nil) (images nil) (brix-video-mpv-replaced-frames-limit 0))
    (brix-lt-pretend-images flushed
      (brix-test-with-standin-buffer buf "clip.mp4"
        (brix-lt-tick)
        (let ((text (buffer-string)))
          (dotimes (_ 14) (push (brix-lt-next-frame) images))
          (setq images (nreverse images))
          ;; Fourteen frames through twelve file names: no two images alike.
          (should (= (length (delete-dups (copy-sequence images))) 14))
          (should (< (length (delete-dups (mapcar (lambda (s) (plist-get (cdr s) :file)) images)))
                     14))
          ;; Every replaced image was flushed, in order, once a redisplay
          ;; had begun since its successor was shown; the shown one was not.
          (should (equal (reverse flushed) (butlast images 2)))
          (brix-video-mpv--reap)
          (should (equal (reverse flushed) (butlast images)))
          ;; Not before: a frame exposed meanwhile is drawn from what the
          ;; last redisplay drew, which holds the replaced picture.
          (setq images (append images (list (brix-lt-next-frame t))))
          (brix-video-mpv--reap)
          (should (equal (reverse flushed) (butlast images 2)))
          (brix-lt-redisplay)
          (should (equal (reverse flushed) (butlast images)))
          (should (equal (get-char-property (point-min) 'display) (car (last images))))
          (should (equal (buffer-string) text))
          (should (eq buffer-undo-list t))
          (should-not (buffer-modified-p))
          (should (= brix-video-mpv-frames-shown 15))
          ;; The frame shown is the ring's, at the fitted size, centred.
          (let ((image (car (last images)))
                (render (brix-video-mpv-property "standin-last-render")))
            (should (string-prefix-p (file-name-as-directory brix-video-mpv--ring-dir)
                                     (plist-get (cdr image) :file)))
            (should (equal brix-video-mpv--frame-size
                           (brix-video-mpv--fit '(640 . 360) (brix-video-mpv--body-size
                                                              (selected-window)))))
            (should (equal (cons (cdr (assoc "w" render)) (cdr (assoc "h" render)))
                           brix-video-mpv--frame-size))
            (should (equal (plist-get (cdr image) :margin) brix-video-mpv--margins)))))
      ;; Killing the buffer flushes the last one too, once redisplay has
      ;; drawn the windows without it.
      (should-not (equal (car flushed) (car (last images))))
      (brix-lt-redisplay)
      (should (equal (car flushed) (car (last images)))))))

(ert-deftest brix-lisp-frame-size-follows-window-and-video ()
  "A new body size or video size resizes the ring's frames, the picture kept centred."
  (brix-test-with-standin-buffer buf "clip.mp4"
    (brix-lt-tick)
    (delete-other-windows)
    (brix-video-mpv--layout-changed)
    (let ((before brix-video-mpv--frame-size))
      (should (equal before (brix-video-mpv--fit '(640 . 360) (brix-video-mpv--body-size
                                                               (selected-window)))))
      (split-window-below)
      (brix-video-mpv--layout-changed)
      (let ((body (brix-video-mpv--body-size (selected-window))))
        (should (equal brix-video-mpv--frame-size (brix-video-mpv--fit '(640 . 360) body)))
        (should-not (equal brix-video-mpv--frame-size before))
        (should (equal brix-video-mpv--margins
                       (brix-video-mpv--margins brix-video-mpv--frame-size body))))
      (brix-lt-next-frame)
      (should (brix-test-wait-until
               (let ((render (brix-video-mpv-property "standin-last-render")))
                 (equal (cons (cdr (assoc "w" render)) (cdr (assoc "h" render)))
                        brix-video-mpv--frame-size))))
      ;; The video turns square.
      (brix-video-mpv-command "set" "width" "300")
      (brix-video-mpv-command "set" "height" "300")
      (brix-video-mpv-command "standin-queue-event" 17)
      (setq brix-video-mpv--status-time 0)
      (brix-lt-tick)
      (should (equal brix-video-mpv--video-size '(300 . 300)))
      (let ((body (brix-video-mpv--body-size (selected-window))))
        (should (equal brix-video-mpv--frame-size (brix-video-mpv--fit '(300 . 300) body))))
      (delete-other-windows))))

(ert-deftest brix-lisp-timer-runs-only-when-needed ()
  "No timer while paused (once a command's effect is over) or while no window shows the buffer."
  (brix-test-with-standin-buffer buf "clip.mp4"
    (brix-lt-tick)
    (should brix-video-mpv--timer)
    (brix-video-mpv-command "set" "pause" "yes")
    (setq brix-video-mpv--status-time 0 brix-video-mpv--wake-until 0)
    (brix-lt-tick)
    (should (eq brix-video-mpv--state 'paused))
    (should-not brix-video-mpv--timer)
    (should-not (memq (current-buffer)
                      (mapcar (lambda (tm) (car (timer--args tm)))
                              (cl-remove-if-not (lambda (tm) (eq (timer--function tm) #'brix-video-mpv--tick))
                                                timer-list))))
    (brix-video-mpv-command "set" "pause" "no")
    (brix-video-mpv--update-status)
    (brix-video-mpv--schedule)
    (should brix-video-mpv--timer)
    ;; Hidden: the timer stops and the ring draws at a token size; shown
    ;; again: the timer starts and the frames fit the window again.
    (let ((window (selected-window))
          (size brix-video-mpv--frame-size))
      (set-window-buffer window (get-buffer-create "*scratch*"))
      (brix-video-mpv--layout-changed)
      (should-not brix-video-mpv--timer)
      (should (equal brix-video-mpv--frame-size brix-video-mpv--parked-size))
      (brix-video-mpv-command "standin-update" 1)
      (should (brix-test-wait-until
               (let ((render (brix-video-mpv-property "standin-last-render")))
                 (equal (cons (cdr (assoc "w" render)) (cdr (assoc "h" render)))
                        brix-video-mpv--parked-size))))
      (set-window-buffer window buf)
      (brix-video-mpv--layout-changed)
      (should brix-video-mpv--timer)
      (should (equal brix-video-mpv--frame-size size))
      (should (brix-test-wait-until
               (let ((render (brix-video-mpv-property "standin-last-render")))
                 (equal (cons (cdr (assoc "w" render)) (cdr (assoc "h" render))) size)))))))

(ert-deftest brix-lisp-several-players-at-once ()
  "Each buffer has its own player, ring and timer, and keys reach the right one."
  (brix-test-with-standin-buffer a "a.mp4"
    (let ((b (save-current-buffer (brix-video-mpv-play "b.mp4"))))
      (unwind-protect
          (progn
            (should-not (eq a b))
            (should-not (eq brix-video-mpv-player (buffer-local-value 'brix-video-mpv-player b)))
            (should-not (equal brix-video-mpv--ring-dir (buffer-local-value 'brix-video-mpv--ring-dir b)))
            (should (memq a brix-video-mpv--buffers))
            (should (memq b brix-video-mpv--buffers))
            (brix-video-mpv-mute)
            (should (equal (brix-lt-last-command) '("cycle" "mute")))
            (with-current-buffer b
              (should (equal (brix-lt-last-command)
                             (list "loadfile" (expand-file-name "b.mp4") "replace")))))
        (kill-buffer b))
      (should (memq a brix-video-mpv--buffers))
      (should-not (memq b brix-video-mpv--buffers)))))

(ert-deftest brix-lisp-options-reach-the-player ()
  "`brix-video-mpv-mpv-options' reaches every player; the package adds no audio output of its own."
  (let ((brix-video-mpv-mpv-options '(("width" . "640") ("height" . "360") ("volume" . 50))))
    (brix-test-with-standin-buffer buf "clip.mp4"
      (let ((options (brix-video-mpv-property "standin-options")))
        (should (equal (cdr (assoc "volume" options)) "50"))
        (should-not (assoc "ao" options))))))

(ert-deftest brix-lisp-command-and-property ()
  "The public command and property functions talk to the buffer's player."
  (brix-test-with-standin-buffer buf "clip.mp4"
    (should (eq (brix-video-mpv-command "seek" 2.5 'absolute) t))
    (should (equal (brix-lt-last-command) '("seek" "2.5" "absolute")))
    (should-error (brix-video-mpv-command "standin-error" -12) :type 'brix-video-mpv-error)
    (setf (brix-video-mpv-property "volume") 40)
    (should (= (brix-video-mpv-property "volume" 'int) 40))
    (should (equal (brix-video-mpv-property "width" 'string) "640")))
  (with-temp-buffer
    (should-error (brix-video-mpv-command "stop") :type 'user-error)
    (should-error (brix-video-mpv-pause) :type 'user-error)))

(ert-deftest brix-lisp-overlay-placement ()
  "The overlay covers the window's body, moves only when that changes, and hides with no window."
  (let ((calls nil) (answer t))
    (cl-letf (((symbol-function 'brix-video-mpv--native-gpu-configure)
               (lambda (&rest args) (push args calls) answer)))
      (with-temp-buffer
        (let* ((window (selected-window))
               (args (brix-video-mpv--overlay-arguments window))
               (edges (window-body-pixel-edges window))
               (brix-video-mpv-player 'fake))
          (should (= (length args) 12))
          (should (equal (seq-subseq args 6 10)
                         (list (nth 0 edges) (nth 1 edges)
                               (window-body-width window t) (window-body-height window t))))
          (should (eq (nth 10 args) t))
          (should (equal (nth 11 args) (frame-parameter nil 'window-id)))
          (brix-video-mpv--place-overlay window)
          (brix-video-mpv--place-overlay window)
          (should (= (length calls) 1))
          (should (equal (car calls) (cons 'fake args)))
          (brix-video-mpv--place-overlay nil)
          (should (= (length calls) 2))
          (should-not (nth 12 (car calls)))
          ;; No host window found: every check tries again.
          (setq answer nil)
          (brix-video-mpv--place-overlay window)
          (brix-video-mpv--place-overlay window)
          (should (= (length calls) 4)))))))

(ert-deftest brix-lisp-replaced-frames-leave-the-cache-together ()
  "Replaced frames leave the cache in batches of the limit's size, when
playback stops, and with the buffer; each exactly once, oldest first."
  (let ((flushed nil) (images nil))
    (brix-lt-pretend-images flushed
      (brix-test-with-standin-buffer buf "clip.mp4"
        (brix-lt-tick)
        (let ((brix-video-mpv-replaced-frames-limit
               (* 3 4 (car brix-video-mpv--frame-size) (cdr brix-video-mpv--frame-size))))
          (dotimes (_ 11) (push (brix-lt-next-frame) images))
          (setq images (nreverse images))
          ;; Ten replaced: three batches of three, one waiting.
          (should (equal (reverse flushed) (seq-take images 9)))
          (should (= (length brix-video-mpv--replaced) 1))
          ;; Paused: the timer stops and the waiting one goes.
          (brix-video-mpv-command "set" "pause" "yes")
          (setq brix-video-mpv--status-time 0 brix-video-mpv--wake-until 0)
          (brix-lt-tick)
          (should-not brix-video-mpv--timer)
          (brix-lt-redisplay)
          (should (equal (reverse flushed) (butlast images)))))
      (brix-lt-redisplay)
      (should (equal (reverse flushed) images)))))

;;;; Clean-up

(ert-deftest brix-lisp-memory-given-back-after-the-last-player ()
  "The heap's free memory goes back to the system once the last player
and its pictures are gone; not while a player is left, and once."
  (let ((flushed nil) (trims 0))
    (cl-letf (((symbol-function 'brix-video-mpv--native-trim-memory)
               (lambda () (setq trims (1+ trims)) t)))
      (brix-lt-pretend-images flushed
        (brix-test-with-standin-buffer a "one.mp4"
          (brix-lt-tick)
          (brix-lt-next-frame)
          (brix-test-with-standin-buffer b "two.mp4"
            (brix-lt-tick)
            (brix-lt-next-frame))
          (brix-lt-redisplay)
          (should (= trims 0)))
        ;; The last pictures wait for a redisplay, and the memory for them.
        (should (= trims 0))
        (brix-lt-redisplay)
        (should (= trims 1))
        (brix-lt-redisplay)
        (should (= trims 1))))))


(ert-deftest brix-lisp-kill-buffer-destroys-player ()
  "Killing the buffer (or q) destroys the player, its timer and its ring folder."
  (dolist (how '(kill q))
    (ert-info ((format "%s" how))
      (let* ((handles (brix-lt-live-handles))
             (buf (let ((brix-video-mpv-display 'software)) (brix-video-mpv-play "clip.mp4")))
             (dir (buffer-local-value 'brix-video-mpv--ring-dir buf)))
        (should (= (brix-lt-live-handles) (1+ handles)))
        (should (file-directory-p dir))
        (with-current-buffer buf
          (brix-lt-next-frame)
          (should (directory-files dir nil "\\.tif\\'")))
        (if (eq how 'q)
            (with-current-buffer buf (call-interactively (key-binding "q")))
          (kill-buffer buf))
        (should-not (buffer-live-p buf))
        (should-not (file-exists-p dir))
        (should (= (brix-lt-live-handles) handles))
        (should-not (memq buf brix-video-mpv--buffers))
        (should-not (cl-some (lambda (tm) (eq (car (timer--args tm)) buf)) timer-list))))))

(ert-deftest brix-lisp-kill-emacs-removes-rings ()
  "Leaving Emacs destroys every player and removes every ring folder."
  (let* ((result (brix-test-child
                  `((add-to-list 'load-path ,brix-lt-lisp-dir)
                    (require 'brix-video-mpv)
                    (setq brix-video-mpv-display 'software)
                    (let ((a (brix-video-mpv-play "a.mp4"))
                          (b (brix-video-mpv-play "b.mp4")))
                      (prin1 (list (buffer-local-value 'brix-video-mpv--ring-dir a)
                                   (buffer-local-value 'brix-video-mpv--ring-dir b)))
                      (kill-emacs 0)))))
         (dirs (cdr result)))
    (should (eq (car result) 0))
    (should (= (length dirs) 2))
    (dolist (dir dirs)
      (should (stringp dir))
      (should-not (file-exists-p dir)))))

;;;; Errors

(defun brix-lt-bare-child (form)
  "Run FORM in a child Emacs that has the package but not the module; return its output."
  (with-temp-buffer
    (call-process brix-test-emacs nil '(t nil) nil "--batch" "-Q" "-L" brix-lt-lisp-dir
                  "--eval" (prin1-to-string
                            `(progn (require 'brix-video-mpv)
                                    (condition-case err ,form
                                      (user-error (princ (concat "user-error: " (cadr err))))))))
    (buffer-string)))

(ert-deftest brix-lisp-clear-user-errors ()
  "A missing module, no module support, no libmpv and a text frame each give a user-error."
  (should (string-match-p
           "user-error: The brix-video-mpv module is missing (looked for /no/such/brix\\.so)"
           (brix-lt-bare-child '(let ((brix-video-mpv-module-file "/no/such/brix.so"))
                                  (brix-video-mpv-play "x.mp4")))))
  (should (string-match-p
           "user-error: This Emacs has no dynamic module support"
           (brix-lt-bare-child '(let ((module-file-suffix nil)) (brix-video-mpv-play "x.mp4")))))
  (let ((result (brix-test-child
                 `((add-to-list 'load-path ,brix-lt-lisp-dir)
                   (require 'brix-video-mpv)
                   (condition-case err (brix-video-mpv-play "x.mp4")
                     (user-error (cadr err))))
                 '("BRIX_VIDEO_MPV_LIBRARY") brix-test-module-nosys)))
    (should (eq (car result) 0))
    (should (stringp (cdr result)))
    (should (string-match-p "No libmpv found.*libmpv2" (cdr result))))
  (let ((noninteractive nil))
    (cl-letf (((symbol-function 'display-images-p) #'ignore))
      (should-error (brix-video-mpv--check-frame) :type 'user-error)))
  ;; An overlay where none can be hosted: an error, and no buffer is left behind.
  (let ((buffers (length (buffer-list)))
        (brix-video-mpv-display 'overlay))
    (should-error (brix-video-mpv-play "x.mp4") :type 'user-error)
    (should (= (length (buffer-list)) buffers))))

;;; standin-lisp-tests.el ends here
