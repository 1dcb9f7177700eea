;;; start-real-tests.el --- playing from a time, and a remade player, with Debian's libmpv  -*- lexical-binding: t -*-

;; `brix-video-mpv-play' with START shows its first picture at START, and a
;; player remade where the old one was (as when an overlay's frame goes)
;; plays later files from their start.  Batch Emacs shows no images: the
;; tests pretend it does and read the ring's TIFF files themselves.

;;; Code:

(require 'brix-test)
(require 'brix-video-mpv)

(defun brix-sr-red-then-blue (dir)
  "A 6 s clip in DIR, 25 fps: red for 99 frames (to 3.96 s), then blue.
Return its file name, or nil without ffmpeg."
  (let ((file (expand-file-name "red-blue.mkv" dir)))
    (and (executable-find "ffmpeg")
         (eql 0 (call-process
                 "ffmpeg" nil nil nil "-v" "error" "-y" "-filter_complex"
                 (concat "color=c=red:s=64x36:r=25:d=3.96[a];"
                         "color=c=blue:s=64x36:r=25:d=2.04[b];[a][b]concat=n=2:v=1")
                 "-c:v" "ffv1" "-g" "1" file))
         file)))

(defun brix-sr-centre-rgb (bytes)
  "The red, green and blue of the middle pixel of the module's TIFF BYTES."
  (cl-flet ((u32 (at) (+ (aref bytes at) (ash (aref bytes (+ at 1)) 8)
                         (ash (aref bytes (+ at 2)) 16) (ash (aref bytes (+ at 3)) 24))))
    (let* ((w (u32 18)) (h (u32 30))
           (at (+ 128 (* 3 (+ (* w (/ h 2)) (/ w 2))))))
      (list (aref bytes at) (aref bytes (+ at 1)) (aref bytes (+ at 2))))))

(ert-deftest brix-sr-first-picture-is-at-start ()
  "From 4 s, the first picture shown is blue (at most one frame early), and
the position then is no later than a few frames past 4 s."
  (let* ((dir (brix-test-make-dir "start-real"))
         (file (brix-sr-red-then-blue dir))
         (first nil))
    (skip-unless file)
    (cl-letf* ((show (symbol-function 'brix-video-mpv--show-frame))
               ((symbol-function 'brix-video-mpv--show-frame)
                (lambda (ring serial frame)
                  (unless first
                    (setq first (list (brix-test-file-bytes ring)
                                      (brix-video-mpv--native-get-property
                                       brix-video-mpv-player "time-pos" 'float))))
                  (funcall show ring serial frame))))
      (brix-test-with-real-buffer buf (list file 4)
        (should (brix-test-wait-until first 20))
        (pcase-let ((`(,r ,g ,b) (brix-sr-centre-rgb (car first))))
          (ert-info ((format "first picture's colour %S %S %S" r g b))
            (should (> b 200))
            (should (< r 60))
            (should (< g 60))))
        (should (>= (cadr first) 3.96))
        (should (< (cadr first) 4.5))))))

(defun brix-sr-restart-positions ()
  "A function for `brix-video-mpv-event-functions' and the list it fills.
On each playback-restart it records the player's position, newest first."
  (let ((log (list nil)))
    (cons (lambda (event)
            (when (eq (plist-get event :event) 'playback-restart)
              (push (brix-video-mpv--native-get-property brix-video-mpv-player "time-pos" 'float)
                    (car log))))
          log)))

(ert-deftest brix-sr-remade-player-plays-later-files-from-their-start ()
  "A player remade at 10 s resumes there; then g and o start at 0."
  (let* ((recorder (brix-sr-restart-positions))
         (log (cdr recorder))
         (brix-video-mpv-event-functions (list (car recorder)))
         (clip "av://lavfi:testsrc2=size=160x90:rate=25:duration=%d"))
    (brix-test-with-real-buffer buf (format clip 20)
      (should (brix-test-wait-until (eq brix-video-mpv--state 'playing) 20))
      (should (brix-video-mpv-seek-to 10))
      (should (brix-test-wait-until (>= (or (brix-video-mpv-position) 0) 10) 10))
      ;; What an overlay whose frame was deleted does.
      (setcar log nil)
      (brix-video-mpv--restart)
      (should (brix-test-wait-until (car (car log)) 20))
      (should (>= (car (car log)) 9.5))
      ;; g: the same source again, from its start.
      (setcar log nil)
      (brix-video-mpv--revert)
      (should (brix-test-wait-until (car (car log)) 20))
      (should (< (car (car log)) 1.0))
      ;; o: another source, from its start.
      (setcar log nil)
      (brix-video-mpv-open (format clip 60))
      (should (brix-test-wait-until (car (car log)) 20))
      (should (< (car (car log)) 1.0))
      (should (brix-test-wait-until (eq brix-video-mpv--state 'playing) 10)))))

;;; start-real-tests.el ends here
