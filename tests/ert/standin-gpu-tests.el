;;; standin-gpu-tests.el --- overlay functions where no overlay can exist  -*- lexical-binding: t -*-

;; Without an X display (CTest runs this suite with DISPLAY unset, as on a
;; tty or a Wayland-only session) no window can host an overlay, so the
;; overlay functions answer their refusals; so they do with a display that
;; cannot be reached.  Runs against the stand-in libmpv, which counts the mpv
;; instances alive.

;;; Code:

(require 'brix-test)

(defun brix-test-live-handles (player)
  (brix-video-mpv--native-get-property player "standin-live-handles" 'int))

(ert-deftest brix-gpu-refusals-without-a-host-window ()
  (let ((p (brix-video-mpv--native-create)))
    (should p)
    (should (= (brix-test-live-handles p) 1))
    (should-not (brix-video-mpv--native-gpu-available-p))
    ;; No mpv instance is made for an overlay player that cannot be hosted.
    (should-not (brix-video-mpv--native-create-gpu))
    (should-not (brix-video-mpv--native-create-gpu '(("hwdec" . "no"))))
    (should (= (brix-test-live-handles p) 1))
    (brix-video-mpv--native-destroy p)))

(ert-deftest brix-gpu-refusals-without-a-display ()
  "No DISPLAY, an empty one or one nobody serves: nil, and no mpv instance."
  (dolist (env '(("DISPLAY") ("DISPLAY=") ("DISPLAY=:9931")))
    (ert-info ((format "%S" env))
      (let ((r (brix-test-child
                '((let ((p (brix-video-mpv--native-create)))
                    (prog1 (list (brix-video-mpv--native-gpu-available-p)
                                 (brix-video-mpv--native-create-gpu)
                                 (brix-video-mpv--native-get-property
                                  p "standin-live-handles" 'int))
                      (brix-video-mpv--native-destroy p))))
                env)))
        (should (equal r '(0 . (nil nil 1))))))))

(ert-deftest brix-gpu-functions-on-players-without-overlay ()
  (let ((p (brix-video-mpv--native-create))
        (file (expand-file-name "snap.tif" (brix-test-make-dir "gpu"))))
    (dolist (player (list p 'destroyed))
      (when (eq player 'destroyed)
        (brix-video-mpv--native-destroy p)
        (setq player p))
      (ert-info ((format "%s" (if (eq player p) "software player" "destroyed")))
        (should-not (brix-video-mpv--native-gpu-redraw player))
        (should (eql (brix-video-mpv--native-gpu-frame-count player) 0))
        (should-not (brix-video-mpv--native-gpu-snapshot-tiff-file player file 16 16))
        (should-not (brix-video-mpv--native-gpu-configure
                     player "Emacs" 0 0 800 600 nil 10 10 320 240 t))
        (should-not (brix-video-mpv--native-gpu-configure
                     player nil 0 0 800 600 nil 10 10 320 240 t "0x1A2B"))
        (should-not (file-exists-p file))))))

(ert-deftest brix-gpu-functions-refuse-non-players ()
  (dolist (fn '(brix-video-mpv--native-gpu-redraw
                brix-video-mpv--native-gpu-frame-count))
    (ert-info ((symbol-name fn))
      (should-error (funcall fn 42) :type 'wrong-type-argument))))

;;; standin-gpu-tests.el ends here
