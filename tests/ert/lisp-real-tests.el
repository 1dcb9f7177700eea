;;; lisp-real-tests.el --- the Lisp package against Debian's libmpv  -*- lexical-binding: t -*-

;; Plays lavfi test patterns through lisp/brix-video-mpv.el in batch Emacs,
;; with its timers running (they run while the tests wait).  Batch Emacs
;; shows no images, so the tests pretend that it does and stub
;; `image-flush'; the frames themselves are the ring's real TIFF files.

;;; Code:

(require 'brix-test)
(require 'brix-video-mpv)

(defconst brix-lr-source "av://lavfi:testsrc2=size=320x180:rate=25:duration=1.2"
  "A short 16:9 source.")

(defun brix-lr-tiff-size (file)
  "The (WIDTH . HEIGHT) of the module's RGB TIFF FILE."
  (let ((bytes (brix-test-file-bytes file)))
    (cl-flet ((u32 (at) (+ (aref bytes at) (ash (aref bytes (+ at 1)) 8)
                           (ash (aref bytes (+ at 2)) 16) (ash (aref bytes (+ at 3)) 24))))
      (cons (u32 18) (u32 30)))))

(defun brix-lr-shown-file ()
  "The ring file the buffer shows."
  (plist-get (cdr (get-char-property (point-min) 'display)) :file))

(ert-deftest brix-lisp-real-plays-to-the-end ()
  "Frames at the fitted size arrive at the source's rate; at the end the last frame stays."
  (brix-test-with-real-buffer buf brix-lr-source
    (should (brix-test-wait-until (eq brix-video-mpv--state 'finished) 20))
    (should (equal brix-video-mpv--video-size '(320 . 180)))
    (should (= brix-video-mpv--fps 25))
    ;; 30 frames; a few may be dropped on a loaded machine, never many.
    (should (>= brix-video-mpv-frames-shown 20))
    (should (string-prefix-p " finished" mode-line-process))
    (let ((file (brix-lr-shown-file)))
      (should (file-exists-p file))
      (should (equal (brix-lr-tiff-size file)
                     (brix-video-mpv--fit '(320 . 180) (brix-video-mpv--body-size (selected-window))))))
    ;; Finished: the timer stops once a command's effect is over.
    (should (brix-test-wait-until (null brix-video-mpv--timer) 5))
    ;; The last frame may follow the end's events through the wake-up pipe.
    (while (and brix-video-mpv--wakeup (accept-process-output brix-video-mpv--wakeup 0.1)))
    (let ((shown brix-video-mpv-frames-shown))
      (sleep-for 0.2)
      (should (= brix-video-mpv-frames-shown shown)))))

(ert-deftest brix-lisp-real-failed-source-then-another ()
  "A file that cannot be opened is reported, and the buffer then plays another source."
  (let ((messages nil))
    (cl-letf (((symbol-function 'message)
               (lambda (fmt &rest args) (push (apply #'format fmt args) messages))))
      (brix-test-with-real-buffer buf "/no/such/video.mp4"
        (should (brix-test-wait-until (eq brix-video-mpv--state 'failed) 10))
        (should (stringp brix-video-mpv--error))
        (should (cl-some (lambda (m) (string-match-p "Cannot play /no/such/video\\.mp4" m)) messages))
        (should (string-prefix-p " failed" mode-line-process))
        (brix-video-mpv-open brix-lr-source)
        (should (brix-test-wait-until (> brix-video-mpv-frames-shown 3) 10))
        (should (memq brix-video-mpv--state '(playing finished)))))))

(ert-deftest brix-lisp-real-window-size-changes-frame-size ()
  "A smaller window body makes the ring write smaller frames."
  (let ((brix-lr-source "av://lavfi:testsrc2=size=320x180:rate=25"))
    (brix-test-with-real-buffer buf brix-lr-source
      (delete-other-windows)
      (should (brix-test-wait-until (> brix-video-mpv-frames-shown 2) 10))
      (let ((big (brix-lr-tiff-size (brix-lr-shown-file))))
        (split-window-below)
        (brix-video-mpv--layout-changed)
        (let ((small (brix-video-mpv--fit '(320 . 180) (brix-video-mpv--body-size (selected-window)))))
          (should-not (equal big small))
          (should (brix-test-wait-until (equal (brix-lr-tiff-size (brix-lr-shown-file)) small) 10))))
      (delete-other-windows))))

(ert-deftest brix-lisp-real-pause-and-frame-step ()
  "SPC pauses (the timer stops), . shows the next frame while paused, SPC plays on."
  (let ((brix-lr-source "av://lavfi:testsrc2=size=320x180:rate=25"))
    (brix-test-with-real-buffer buf brix-lr-source
      (should (brix-test-wait-until (> brix-video-mpv-frames-shown 2) 10))
      (brix-video-mpv-pause)
      (should (brix-test-wait-until
               (progn (brix-video-mpv--update-status) (eq brix-video-mpv--state 'paused)) 5))
      (let ((pos (brix-video-mpv-property "time-pos" 'float)))
        (brix-video-mpv-frame-step)
        (should (brix-test-wait-until
                 (> (brix-video-mpv-property "time-pos" 'float) pos) 5)))
      ;; A frame step plays one frame and pauses again.
      (should (brix-test-wait-until
               (progn (brix-video-mpv--update-status) (eq brix-video-mpv--state 'paused)) 5))
      (setq brix-video-mpv--wake-until 0)
      (brix-video-mpv--schedule)
      (should-not brix-video-mpv--timer)
      (brix-video-mpv-pause)
      (should (brix-test-wait-until
               (progn (brix-video-mpv--update-status) (eq brix-video-mpv--state 'playing)) 5))
      (should brix-video-mpv--timer)
      (let ((shown brix-video-mpv-frames-shown))
        (should (brix-test-wait-until (> brix-video-mpv-frames-shown (+ shown 3)) 10))))))

(ert-deftest brix-lisp-real-save-frame ()
  "s saves the current frame as a PNG at the video's own size."
  (let ((dir (brix-test-make-dir "lisp-real-save")))
    (brix-test-with-real-buffer buf "av://lavfi:testsrc2=size=320x180:rate=25"
      (should (brix-test-wait-until (> brix-video-mpv-frames-shown 2) 10))
      (let* ((file (expand-file-name "shot.png" dir))
             (saved (brix-video-mpv-save-frame file))
             (bytes (brix-test-file-bytes saved)))
        (should (equal saved file))
        (should (string-prefix-p "\x89PNG" bytes))
        (should (= (+ (ash (aref bytes 18) 8) (aref bytes 19)) 320))
        (should (= (+ (ash (aref bytes 22) 8) (aref bytes 23)) 180)))
      (should (string-match-p "320x180 25 fps" (brix-video-mpv-info))))))

(ert-deftest brix-lisp-real-two-players-and-clean-up ()
  "Two players play at once; killing their buffers leaves no ring behind."
  (let (dirs)
    (brix-test-with-real-buffer a "av://lavfi:testsrc2=size=320x180:rate=25"
      (brix-test-with-real-buffer b "av://lavfi:testsrc=size=160x120:rate=25"
        (setq dirs (list (buffer-local-value 'brix-video-mpv--ring-dir a) brix-video-mpv--ring-dir))
        ;; Only one of them is in a window: that one shows frames.
        (set-window-buffer (selected-window) a)
        (delete-other-windows)
        (split-window-below)
        (set-window-buffer (next-window) b)
        (brix-video-mpv--layout-changed)
        (should (brix-test-wait-until
                 (and (> (buffer-local-value 'brix-video-mpv-frames-shown a) 3)
                      (> brix-video-mpv-frames-shown 3))
                 10))
        (should (equal brix-video-mpv--video-size '(160 . 120)))
        (should (equal (buffer-local-value 'brix-video-mpv--video-size a) '(320 . 180)))
        (delete-other-windows)))
    (dolist (dir dirs)
      (should-not (file-exists-p dir)))))

;;; lisp-real-tests.el ends here
