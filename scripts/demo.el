;;; demo.el --- play a video through the module  -*- lexical-binding: t -*-

;; scripts/demo.sh BUILD_DIR [VIDEO] runs `brix-demo-gui' in a graphical
;; Emacs when there is a display: the Lisp package plays the video in a
;; player buffer.  Without a display it runs (brix-demo-main MODULE VIDEO) in
;; emacs --batch.  The video (by default a moving lavfi test pattern) plays
;; through libmpv while the module's background worker writes each frame as a
;; TIFF into a ring of twelve files; this script takes the newest one as a
;; display would, shows progress, keeps a copy of the last frame and checks
;; that the ring is gone once the player is destroyed.

;;; Code:

(defconst brix-demo-default-source
  "av://lavfi:testsrc2=size=640x360:rate=30:duration=5"
  "What plays when no video is given: five seconds of a moving test pattern.")

(defconst brix-demo-width 640 "Width of the frames the ring writes.")
(defconst brix-demo-fps 30 "Frame rate limit given to the worker.")

(defun brix-demo--say (fmt &rest args)
  (princ (apply #'format fmt args)))

(defun brix-demo--even (n) (* 2 (max 1 (round n 2))))

(defun brix-demo--ring-files (dir)
  (directory-files dir nil "\\.tif\\'"))

(defun brix-demo--fail (fmt &rest args)
  (brix-demo--say "demo: %s\n" (apply #'format fmt args))
  (kill-emacs 1))

(defun brix-demo-main (module video)
  "Load MODULE and play VIDEO (a file; empty for the test pattern) through the ring."
  (module-load module)
  (let ((version (brix-video-mpv--native-version)))
    (unless version (brix-demo--fail "libmpv not found"))
    (brix-demo--say "libmpv: client API %d.%d\n" (ash version -16) (logand version #xffff)))
  (let* ((file-p (and video (> (length video) 0)))
         (source (if file-p (expand-file-name video) brix-demo-default-source))
         (out (expand-file-name "demo-last-frame.tif" (file-name-directory module)))
         (dir (make-temp-file "brix-demo-ring" t))
         (prefix (expand-file-name "frame" dir))
         (player (brix-video-mpv--native-create
                  '(("ao" . "null") ("keep-open" . "no"))))
         (width brix-demo-width) (height 360)
         (events nil) (frames 0) (taken 0) (last-path nil)
         (start nil) (done nil) (deadline nil)
         (first-frame-time nil) (first-frames 0) (last-frame-time nil)
         (last-pos 0.0) (next-progress 0))
    (when (and file-p (not (file-readable-p source)))
      (brix-demo--fail "cannot read %s" source))
    (unless player (brix-demo--fail "could not create a player"))
    (brix-demo--say "playing: %s\n" source)
    (unless (eq (brix-video-mpv--native-async-start player prefix width height brix-demo-fps) t)
      (brix-demo--fail "the frame worker did not start"))
    (brix-video-mpv--native-command player (list "loadfile" source))
    (setq start (float-time) deadline (+ start 600))
    (while (and (not done) (< (float-time) deadline))
      (dolist (ev (brix-video-mpv--native-poll-events player))
        (let ((name (plist-get ev :event)))
          (push (if (eq name 'end-file) (format "end-file (%s)" (plist-get ev :reason))
                  (symbol-name name))
                events)
          (pcase name
            ('video-reconfig
             ;; Keep the video's shape at the chosen width.
             (let ((w (brix-video-mpv--native-get-property player "width"))
                   (h (brix-video-mpv--native-get-property player "height")))
               (when (and (integerp w) (integerp h) (> w 0) (> h 0))
                 (let ((nh (min 8192 (brix-demo--even (/ (* width h) (float w))))))
                   (unless (= nh height)
                     (setq height nh)
                     (brix-video-mpv--native-async-resize player width height))))))
            ('end-file (setq done t)))))
      (let ((tk (brix-video-mpv--native-async-take player)))
        (when tk
          (setq taken (1+ taken) frames (nth 2 tk) last-path (nth 1 tk)
                last-frame-time (float-time))
          (unless first-frame-time
            (setq first-frame-time last-frame-time first-frames frames))))
      (let ((pos (brix-video-mpv--native-get-property player "time-pos"))
            (elapsed (- (float-time) start)))
        (when (numberp pos) (setq last-pos pos))
        ;; A few updates a second, rewritten in place.
        (when (>= elapsed next-progress)
          (setq next-progress (+ elapsed 0.25))
          (brix-demo--say "\r  %6.2f s  frames written %5d  taken %5d  %5.1f fps "
                          last-pos frames taken (if (> elapsed 0) (/ frames elapsed) 0.0))))
      (sleep-for 0.02))
    (brix-demo--say "\n")
    ;; Whatever the worker finished after the last loop.
    (let ((tk (brix-video-mpv--native-async-take player)))
      (when tk (setq taken (1+ taken) frames (nth 2 tk) last-path (nth 1 tk))))
    (when last-path (copy-file last-path out t))
    (brix-video-mpv--native-destroy player)
    (setq events (nreverse events))
    (let ((left (brix-demo--ring-files dir))
          (span (and first-frame-time last-frame-time (- last-frame-time first-frame-time))))
      (delete-directory dir t)
      (brix-demo--say "events:         %s\n" (mapconcat #'identity events ", "))
      (brix-demo--say "frames:         %d written by the worker, %d taken\n" frames taken)
      (brix-demo--say "frame rate:     %s at %dx%d (limit %d fps)\n"
                      (if (and span (> span 0) (> frames first-frames))
                          (format "%.1f fps" (/ (- frames first-frames) span))
                        "n/a")
                      width height brix-demo-fps)
      (brix-demo--say "last frame:     %s\n" (if last-path out "none (no frame was written)"))
      (brix-demo--say "ring directory: %s\n"
                      (if left (format "NOT EMPTY after destroy: %S" left)
                        "empty after destroy (all twelve files removed)"))
      (kill-emacs (if (and last-path (null left) (member "end-file (eof)" events)) 0 1)))))

;;; In a graphical Emacs

(defconst brix-demo-gui-source
  (concat "av://lavfi:testsrc2=size=1280x720:rate=30[out0];"
          "sine=frequency=440:beep_factor=4,volume=0.2[out1]")
  "What the graphical demo plays when no video is given: a test pattern and a tone.")

(declare-function brix-video-mpv-play "brix-video-mpv" (source))
(defvar brix-video-mpv-module-file)

(defun brix-demo-gui ()
  "Play $BRIX_DEMO_VIDEO (or the test pattern) with the module $BRIX_DEMO_MODULE."
  (require 'brix-video-mpv)
  (setq brix-video-mpv-module-file (getenv "BRIX_DEMO_MODULE"))
  (let ((video (getenv "BRIX_DEMO_VIDEO")))
    (brix-video-mpv-play (if (and video (> (length video) 0)) video brix-demo-gui-source)))
  (message (substitute-command-keys
            (concat "SPC pause, arrows seek, [ ] speed, "
                    ", . frames, 9 0 volume, m mute, s save, i info, q quit"))))

;;; demo.el ends here
