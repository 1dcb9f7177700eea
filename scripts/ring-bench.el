;;; ring-bench.el --- the frame ring's speed, as Lisp sees it  -*- lexical-binding: t -*-

;; Run by scripts/ring-bench.sh in emacs --batch:
;;   (brix-ring-bench-fps MODULE W H SECONDS)   frames per second the ring
;;       writes from an unpaced lavfi source at W x H
;;   (brix-ring-bench-take MODULE SECONDS)      latency of async-take while
;;       the worker writes 1080p frames as fast as it can
;; Each prints "key value" lines.

;;; Code:

(defun brix-ring-bench--player (w h)
  "A player playing an unpaced W x H test source into a fresh ring."
  (let* ((dir (make-temp-file "brix-ring-bench" t))
         (p (brix-video-mpv--native-create '(("untimed" . "yes") ("ao" . "null")))))
    (unless p (error "No player: libmpv missing?"))
    (brix-video-mpv--native-async-start p (expand-file-name "f" dir) w h)
    (brix-video-mpv--native-command
     p (list "loadfile" (format "av://lavfi:testsrc2=size=%dx%d:rate=1000:duration=600" w h)))
    (cons p dir)))

(defun brix-ring-bench--close (pd)
  (brix-video-mpv--native-destroy (car pd))
  (delete-directory (cdr pd) t))

(defun brix-ring-bench--frames-after (p frames)
  "Wait until P has written FRAMES frames; return the frame count then seen."
  (let ((seen 0) (deadline (+ (float-time) 30)))
    (while (and (< seen frames) (< (float-time) deadline))
      (let ((tk (brix-video-mpv--native-async-take p)))
        (when tk (setq seen (nth 2 tk))))
      (sleep-for 0.002))
    seen))

(defun brix-ring-bench-fps (module w h seconds)
  (module-load module)
  (let* ((pd (brix-ring-bench--player w h))
         (p (car pd))
         (f0 (brix-ring-bench--frames-after p 10))
         (t0 (float-time))
         (end (+ t0 seconds))
         (f1 f0))
    (while (< (float-time) end)
      (let ((tk (brix-video-mpv--native-async-take p)))
        (when tk (setq f1 (nth 2 tk))))
      (sleep-for 0.005))
    (princ (format "ring_fps %.2f\n" (/ (- f1 f0) (- (float-time) t0))))
    (brix-ring-bench--close pd)))

(defun brix-ring-bench--percentile (sorted q)
  (aref sorted (min (1- (length sorted)) (floor (* q (length sorted))))))

(defun brix-ring-bench-take (module seconds)
  (module-load module)
  (let* ((pd (brix-ring-bench--player 1920 1080))
         (p (car pd))
         (samples nil)
         (hits 0))
    (brix-ring-bench--frames-after p 5)
    (garbage-collect)
    (let ((end (+ (float-time) seconds))
          (gc-cons-threshold most-positive-fixnum))  ; time the call, not the collector
      (while (< (float-time) end)
        (let* ((t0 (float-time))
               (tk (brix-video-mpv--native-async-take p))
               (dt (- (float-time) t0)))
          (push dt samples)
          (when tk (setq hits (1+ hits))))
        (sleep-for 0.0005)))
    (let ((v (vconcat (sort samples #'<))))
      (princ (format "take_calls %d\ntake_frames %d\n" (length v) hits))
      (dolist (q '((p50 . 0.5) (p90 . 0.9) (p99 . 0.99) (p999 . 0.999)))
        (princ (format "take_%s_us %.1f\n" (car q)
                       (* 1e6 (brix-ring-bench--percentile v (cdr q))))))
      (princ (format "take_max_us %.1f\n" (* 1e6 (aref v (1- (length v)))))))
    (brix-ring-bench--close pd)))

;;; ring-bench.el ends here
