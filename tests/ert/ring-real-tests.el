;;; ring-real-tests.el --- the frame ring with Debian's libmpv  -*- lexical-binding: t -*-

;; A software player of the system's libmpv plays lavfi test sources while
;; the frame worker writes the ring.  Every wait has a deadline; rates are
;; measured over a window with a tolerance, never against fixed sleeps.

;;; Code:

(require 'brix-test)

(defmacro brix-ring-with-player (var &rest body)
  "Bind VAR to a software player with a null audio output for BODY."
  (declare (indent 1))
  `(let ((,var (brix-video-mpv--native-create '(("ao" . "null")))))
     (should (eq (type-of ,var) 'user-ptr))
     (unwind-protect (progn ,@body)
       (brix-video-mpv--native-destroy ,var))))

(defun brix-ring-play (player url)
  "Make PLAYER play URL."
  (should (eql (brix-video-mpv--native-command player (list "loadfile" url)) 0)))

(defun brix-ring-files (prefix)
  "The ring files of PREFIX that exist."
  (cl-loop for s below 12
           for f = (format "%s-%d.tif" prefix s)
           when (file-exists-p f) collect f))

(defun brix-ring-tiff-size (w h)
  (+ 128 (* w h 3)))

(defun brix-ring-tiff-dims (bytes)
  "Width and height from the module's TIFF header BYTES, as a cons."
  (let ((le32 (lambda (at) (logior (aref bytes at) (ash (aref bytes (+ at 1)) 8)
                                   (ash (aref bytes (+ at 2)) 16) (ash (aref bytes (+ at 3)) 24)))))
    (and (>= (length bytes) 128) (string-prefix-p "II*\0" bytes)
         (cons (funcall le32 18) (funcall le32 30)))))

(defun brix-ring-take-until (player pred &optional timeout)
  "Take from PLAYER until a take satisfies PRED; return that take or nil."
  (let (taken)
    (brix-test-wait-until
     (let ((tk (brix-video-mpv--native-async-take player)))
       (and tk (funcall pred tk) (setq taken tk)))
     timeout)
    taken))

(ert-deftest brix-ring-real-paced-rate ()
  "FPS 10 on a 25 fps source gives frames about 100 ms apart, not closer."
  (let ((prefix (expand-file-name "v" (brix-test-make-dir "ring-paced"))))
    (brix-ring-with-player p
      (should (eq (brix-video-mpv--native-async-start p prefix 160 120 10) t))
      (brix-ring-play p "av://lavfi:testsrc2=size=320x240:rate=25:duration=60")
      ;; Measure from the first frame seen after two complete ones.
      (let* ((first (brix-ring-take-until p (lambda (tk) (>= (nth 2 tk) 2))))
             (t0 (float-time))
             (f0 (nth 2 first))
             (f1 f0) t1)
        (should first)
        (brix-test-wait-until
         (let ((tk (brix-video-mpv--native-async-take p)))
           (when tk (setq f1 (nth 2 tk) t1 (float-time)))
           (>= f1 (+ f0 15)))
         10)
        (should (>= f1 (+ f0 15)))
        (let ((rate (/ (- f1 f0) (- t1 t0))))
          (ert-info ((format "%.2f frames/s" rate))
            ;; Never faster than asked (one frame of slack for the window's
            ;; ends); well above the source's own rate / 3.
            (should (<= rate 10.8))
            (should (>= rate 7.0))))))))

(defun brix-ring-digest (file)
  "A digest of FILE's bytes (failures print this, not megabytes)."
  (secure-hash 'sha1 (brix-test-file-bytes file)))

(ert-deftest brix-ring-real-taken-files-stay-intact ()
  "Every path handed out is a complete TIFF of the asked size, untouched until
two later takes have named other slots, while the worker wraps the ring."
  (let ((prefix (expand-file-name "v" (brix-test-make-dir "ring-protect")))
        (w 320) (h 180)
        (handed nil)               ; ((PATH . DIGEST) ...) newest first, distinct paths
        (takes 0) (last-frames 0) (next-take 0))
    (brix-ring-with-player p
      (should (eq (brix-video-mpv--native-async-start p prefix w h) t))
      (brix-ring-play p "av://lavfi:testsrc2=size=320x180:rate=60:duration=60")
      (brix-test-wait-until
       (progn
         ;; Takes far enough apart that the worker goes round the ring
         ;; between them; every take counts, as it moves the protection.
         (when (>= (float-time) next-take)
           (let ((tk (brix-video-mpv--native-async-take p)))
             (when tk
               (let* ((path (nth 1 tk))
                      (bytes (brix-test-file-bytes path)))
                 (should (equal path (format "%s-%d.tif" prefix (nth 0 tk))))
                 (should (= (length bytes) (brix-ring-tiff-size w h)))
                 (should (equal (brix-ring-tiff-dims bytes) (cons w h)))
                 (should (> (nth 2 tk) last-frames))
                 (when (>= (nth 2 tk) (+ last-frames 12)) (setq takes (1+ takes)))
                 (setq last-frames (nth 2 tk)
                       next-take (+ (float-time) 0.3))
                 (unless (equal path (car (car handed)))
                   (push (cons path (secure-hash 'sha1 bytes)) handed))))))
         ;; The two paths handed out last still hold what they held.
         (dolist (old (seq-take handed 2))
           (should (equal (brix-ring-digest (car old)) (cdr old))))
         (>= takes 6))
       30)
      (should (>= takes 6))
      ;; The pictures moved: the files are not all the same frame.
      (should (> (length (delete-dups (mapcar #'cdr handed))) 1)))))

(ert-deftest brix-ring-real-resize-while-paused ()
  "A resize of a paused video writes one frame at the new size."
  (let ((prefix (expand-file-name "v" (brix-test-make-dir "ring-resize"))))
    (brix-ring-with-player p
      (should (eq (brix-video-mpv--native-async-start p prefix 160 120) t))
      (brix-ring-play p "av://lavfi:testsrc2=size=320x240:rate=25:duration=60")
      (should (brix-ring-take-until p (lambda (tk) (>= (nth 2 tk) 3))))
      (should (eql (brix-video-mpv--native-command p '("set" "pause" "yes")) 0))
      (should (brix-test-wait-until
               (eq (brix-video-mpv--native-get-property p "pause") t)))
      (should (eq (brix-video-mpv--native-async-resize p 200 100) t))
      (let ((tk (brix-ring-take-until
                 p (lambda (tk) (= (file-attribute-size (file-attributes (nth 1 tk)))
                                   (brix-ring-tiff-size 200 100))))))
        (should tk)
        (should (equal (brix-ring-tiff-dims (brix-test-file-bytes (nth 1 tk)))
                       '(200 . 100)))))))

(ert-deftest brix-ring-real-destroy-removes-the-ring ()
  "Destroying the player stops the worker and removes all twelve files."
  (let ((prefix (expand-file-name "v" (brix-test-make-dir "ring-destroy"))))
    (brix-ring-with-player p
      (should (eq (brix-video-mpv--native-async-start p prefix 64 36) t))
      (brix-ring-play p "av://lavfi:testsrc2=size=128x72:rate=100:duration=60")
      (should (brix-test-wait-until (= (length (brix-ring-files prefix)) 12) 20))
      (let ((copy (concat prefix "-copy.tif")))
        (copy-file (format "%s-0.tif" prefix) copy)
        (brix-video-mpv--native-destroy p)
        (should (null (brix-ring-files prefix)))
        (should (file-exists-p copy)))
      (should (null (brix-video-mpv--native-async-take p)))
      (should (null (brix-video-mpv--native-async-resize p 32 32))))))

(ert-deftest brix-ring-real-gc-removes-the-ring ()
  "A player left to the garbage collector stops its worker and removes the
files.  Runs in a child Emacs: ERT keeps the values of `should' forms, which
would keep the player alive."
  (let* ((prefix (expand-file-name "v" (brix-test-make-dir "ring-gc")))
         (result
          (brix-test-child
           `((defun brix-gc-start ()
               (let ((p (brix-video-mpv--native-create '(("ao" . "null")))))
                 (brix-video-mpv--native-async-start p ,prefix 64 36)
                 (brix-video-mpv--native-command
                  p '("loadfile" "av://lavfi:testsrc2=size=128x72:rate=100:duration=60"))
                 nil))
             (defun brix-gc-files ()
               (let ((n 0))
                 (dotimes (s 12)
                   (when (file-exists-p (format "%s-%d.tif" ,prefix s)) (setq n (1+ n))))
                 n))
             (defun brix-gc-wait (pred)
               (let ((deadline (+ (float-time) 20)))
                 (while (and (not (funcall pred)) (< (float-time) deadline))
                   (sleep-for 0.02))
                 (funcall pred)))
             (brix-gc-start)
             (list (brix-gc-wait (lambda () (= (brix-gc-files) 12)))
                   ;; The stack is scanned conservatively: collect until it goes.
                   (brix-gc-wait (lambda () (garbage-collect) (= (brix-gc-files) 0))))))))
    (should (equal result '(0 . (t t))))
    (should (null (brix-ring-files prefix)))))

(ert-deftest brix-ring-real-exit-removes-the-ring ()
  "Players alive when Emacs exits (`kill-emacs', which runs no finalizers)
stop their workers and remove their files."
  (let* ((dir (brix-test-make-dir "ring-exit"))
         (result
          (brix-test-child
           `((let ((ps (list (brix-video-mpv--native-create '(("ao" . "null")))
                             (brix-video-mpv--native-create '(("ao" . "null"))))))
               (dotimes (k 2)
                 (brix-video-mpv--native-async-start
                  (nth k ps) (expand-file-name (format "p%d" k) ,dir) 64 36)
                 (brix-video-mpv--native-command
                  (nth k ps) '("loadfile" "av://lavfi:testsrc2=size=128x72:rate=100:duration=60")))
               (let ((deadline (+ (float-time) 20)))
                 (while (and (< (length (directory-files ,dir nil "\\.tif\\'")) 24)
                             (< (float-time) deadline))
                   (sleep-for 0.02)))
               (princ (length (directory-files ,dir nil "\\.tif\\'")))
               (kill-emacs 0))))))
    (should (equal result '(0 . 24)))
    (should (null (directory-files dir nil "\\.tif\\'")))))

(ert-deftest brix-ring-real-sync-functions-refuse-while-running ()
  "The synchronous frame functions answer nil once the worker runs."
  (let* ((dir (brix-test-make-dir "ring-sync"))
         (prefix (expand-file-name "v" dir))
         (file (expand-file-name "sync.tif" dir)))
    (brix-ring-with-player p
      (brix-ring-play p "av://lavfi:testsrc2=size=160x120:rate=25:duration=60")
      (should (brix-test-wait-until (brix-video-mpv--native-render-tiff p 16 16)))
      (should (eq (brix-video-mpv--native-async-start p prefix 16 16) t))
      (should (brix-ring-take-until p #'identity))
      (should (null (brix-video-mpv--native-render-tiff p 16 16)))
      (should (null (brix-video-mpv--native-render-tiff-file p file 16 16)))
      (should (null (brix-video-mpv--native-render-ppm p 16 16)))
      (should (null (brix-video-mpv--native-frame-ready-p p)))
      (should-not (file-exists-p file)))))

(provide 'ring-real-tests)
;;; ring-real-tests.el ends here
