;;; overlay-cpu-bench.el --- Emacs's CPU with the overlay and with software frames  -*- lexical-binding: t -*-

;; Run by scripts/overlay-bench.sh in a graphical Emacs on an Xvfb:
;; plays one source with the Lisp package, through the overlay as it
;; chooses to draw (with libmpv's software renderer where GL is a software
;; rasterizer), through the overlay with GL forced (the `gpu-sw' option),
;; then as software frames, each in a window whose body is the source's
;; size, and prints the CPU time (user + system, all threads) that the Emacs
;; process and the X server used per second of playing, and the frames per
;; second shown.  Environment: BRIX_BENCH_MODULE (the module),
;; BRIX_BENCH_SOURCE, BRIX_BENCH_SIZE ("1920x1080"), BRIX_BENCH_SECONDS,
;; BRIX_XVFB_PID (the X server's pid, optional).

;;; Code:

(require 'cl-lib)

(defvar bench-out #'external-debugging-output)
(defvar bench-results nil)

(defun bench-log (fmt &rest args)
  (princ (concat (apply #'format fmt args) "\n") bench-out))

(defun bench-cpu (pid)
  "CPU seconds (user + system) used so far by process PID, or nil."
  (let ((file (format "/proc/%s/stat" pid)))
    (when (file-readable-p file)
      (with-temp-buffer
        (insert-file-contents file)
        ;; Fields after the command name, which ends with the last ")".
        (goto-char (point-max))
        (search-backward ")")
        (let ((fields (split-string (buffer-substring (+ 2 (point)) (point-max)))))
          ;; utime and stime are fields 14 and 15 of the whole line.
          (/ (+ (string-to-number (nth 11 fields)) (string-to-number (nth 12 fields)))
             100.0))))))

(defun bench-wait (seconds)
  (let ((end (+ (float-time) seconds)))
    (while (< (float-time) end)
      (sit-for 0.05))))

(defun bench-frames (buffer)
  "Frames shown so far by BUFFER's player."
  (with-current-buffer buffer
    (if (eq brix-video-mpv--kind 'overlay)
        (brix-video-mpv--native-gpu-frame-count brix-video-mpv-player)
      brix-video-mpv-frames-shown)))

(defun bench-fit-body (width height)
  "Make the selected window's body WIDTH x HEIGHT pixels."
  (delete-other-windows)
  (dotimes (_ 3)
    (redisplay t)
    (let ((dw (- width (window-body-width nil t)))
          (dh (- height (window-body-height nil t))))
      (unless (and (= dw 0) (= dh 0))
        (set-frame-size nil (+ (frame-text-width) dw) (+ (frame-text-height) dh) t)
        (bench-wait 0.5)))))

(defconst bench-options '(("hwdec" . "no") ("ao" . "null") ("loop-file" . "inf")))

(defun bench-one (name mode source seconds xvfb &optional options)
  (setq brix-video-mpv-display mode)
  (setq brix-video-mpv-mpv-options (append bench-options options))
  (let* ((buffer (brix-video-mpv-play source))
         (pid (emacs-pid)))
    (delete-other-windows)
    (bench-wait 3)
    (let ((kind (buffer-local-value 'brix-video-mpv--kind buffer))
          (e0 (bench-cpu pid)) (x0 (and xvfb (bench-cpu xvfb)))
          (f0 (bench-frames buffer)) (t0 (float-time)))
      (bench-wait seconds)
      (let* ((dt (- (float-time) t0))
             (emacs (/ (- (bench-cpu pid) e0) dt))
             (server (and xvfb (/ (- (bench-cpu xvfb) x0) dt)))
             (fps (/ (- (bench-frames buffer) f0) dt)))
        (bench-log "%-13s (%s): Emacs %5.1f %% of a core, X server %s, %.1f frames/s"
                   name kind (* 100 emacs)
                   (if server (format "%5.1f %%" (* 100 server)) "?") fps)
        (push (list name emacs server) bench-results)))
    (kill-buffer buffer)
    (bench-wait 1)))

(defun bench-run ()
  (condition-case err
      (let* ((source (or (getenv "BRIX_BENCH_SOURCE") "av://lavfi:testsrc2=size=1920x1080:rate=25"))
             (size (mapcar #'string-to-number
                           (split-string (or (getenv "BRIX_BENCH_SIZE") "1920x1080") "x")))
             (seconds (string-to-number (or (getenv "BRIX_BENCH_SECONDS") "10")))
             (xvfb (getenv "BRIX_XVFB_PID")))
        (module-load (getenv "BRIX_BENCH_MODULE"))
        (require 'brix-video-mpv)
        (bench-fit-body (nth 0 size) (nth 1 size))
        (bench-log "%s in a %dx%d window body, %d s each"
                   source (window-body-width nil t) (window-body-height nil t) seconds)
        (bench-one 'overlay 'overlay source seconds xvfb)
        (bench-one 'overlay-on-gl 'overlay source seconds xvfb '(("gpu-sw" . "yes")))
        (bench-one 'software 'software source seconds xvfb)
        (let ((s (assq 'software bench-results)))
          (dolist (name '(overlay overlay-on-gl))
            (let ((o (assq name bench-results)))
              (bench-log "Emacs CPU, %s / software: %.2f" name (/ (nth 1 o) (nth 1 s)))
              (when (and (nth 2 o) (nth 2 s))
                (bench-log "Emacs + X server CPU, %s / software: %.2f"
                           name (/ (+ (nth 1 o) (nth 2 o)) (+ (nth 1 s) (nth 2 s))))))))
        (kill-emacs 0))
    (error (bench-log "ERROR %S" err) (kill-emacs 1))))

(add-hook 'emacs-startup-hook (lambda () (run-with-timer 0.5 nil #'bench-run)))

;;; overlay-cpu-bench.el ends here
