;;; standin-ring-tests.el --- the frame ring's limits, against the stand-in libmpv  -*- lexical-binding: t -*-

;; The stand-in announces frames from its own thread on command
;; ("standin-update N INTERVAL") and draws a fixed pattern, so these tests
;; steer exactly when frames come.  Every wait has a deadline.

;;; Code:

(require 'brix-test)

(defun brix-sr-update (player &optional n interval)
  "Have the stand-in announce N frames INTERVAL ms apart to PLAYER."
  (should (eql (brix-video-mpv--native-command
                player (list "standin-update" (number-to-string (or n 1))
                             (number-to-string (or interval 0))))
               0)))

(defun brix-sr-draw-one-by-one (player n)
  "Announce N frames to PLAYER, each after the worker has drawn the last."
  (let ((base (brix-sr-int player "standin-render-calls")))
    (dotimes (i n)
      (brix-sr-update player)
      (should (brix-test-wait-until
               (= (brix-sr-int player "standin-render-calls") (+ base i 1)))))))

(defun brix-sr-int (player name)
  (brix-video-mpv--native-get-property player name))

(defun brix-sr-take (player &optional timeout)
  "The next take of PLAYER that is not nil, within TIMEOUT seconds."
  (let (tk)
    (brix-test-wait-until (setq tk (brix-video-mpv--native-async-take player)) timeout)
    tk))

(defun brix-sr-prefix-of-bytes (dir bytes)
  "A prefix under DIR of exactly BYTES bytes of UTF-8, in components the file
system accepts, with a two-byte character in the last one."
  (let* ((base (file-name-as-directory dir))
         (left (- bytes (string-bytes base)))
         (parts nil))
    (while (> left 200)
      (push (make-string 150 ?d) parts)
      (setq left (- left 151)))
    (let ((last (concat "\u00e9" (make-string (- left 2) ?x))))
      (concat base (mapconcat #'identity (reverse parts) "/")
              (if parts "/" "") last))))

(ert-deftest brix-sr-prefix-length-limit ()
  "A prefix of 495 bytes is accepted and its files are written; 496 is refused.
Bytes count, not characters."
  (let* ((dir (brix-test-make-dir "sr-long"))
         (p495 (brix-sr-prefix-of-bytes dir 495))
         (p496 (brix-sr-prefix-of-bytes dir 496)))
    (should (= (string-bytes p495) 495))
    (should (= (string-bytes p496) 496))
    (should (< (length p495) 495))
    (make-directory (file-name-directory p495) t)
    (brix-test-with-native-player p
      (should (null (brix-video-mpv--native-async-start p p496 16 16)))
      (should (null (brix-video-mpv--native-async-take p)))
      (should (eq (brix-video-mpv--native-async-start p p495 16 16) t))
      (brix-sr-update p)
      (let ((tk (brix-sr-take p)))
        (should (equal tk (list 0 (concat p495 "-0.tif") 1)))
        (should (file-exists-p (nth 1 tk)))))
    (should-not (file-exists-p (concat p495 "-0.tif")))))

(ert-deftest brix-sr-empty-prefix-uses-the-current-directory ()
  "The empty prefix names -0.tif ... in the process's current directory."
  (let* ((dir (brix-test-make-dir "sr-empty"))
         (default-directory dir)
         (result
          (brix-test-child
           '((let ((p (brix-video-mpv--native-create)))
               (list (brix-video-mpv--native-async-start p "" 8 8)
                     (progn
                       (brix-video-mpv--native-command p '("standin-update" "1"))
                       (let ((deadline (+ (float-time) 10)) tk)
                         (while (and (not (setq tk (brix-video-mpv--native-async-take p)))
                                     (< (float-time) deadline))
                           (sleep-for 0.01))
                         tk))
                     (file-exists-p "-0.tif")
                     (progn (brix-video-mpv--native-destroy p)
                            (file-exists-p "-0.tif")))))
          (list (concat "BRIX_VIDEO_MPV_LIBRARY=" brix-test-standin)))))
    (should (equal result '(0 . (t (0 "-0.tif" 1) t nil))))
    (should (null (directory-files dir nil "\\.tif\\'")))))

(ert-deftest brix-sr-arguments-refused ()
  "Sizes outside 1..8192 (after narrowing to 32 bits) and non-string prefixes
start nothing; a player without a worker refuses resize and take."
  (let ((prefix (expand-file-name "v" (brix-test-make-dir "sr-args"))))
    (brix-test-with-native-player p
      (should (null (brix-video-mpv--native-async-resize p 16 16)))
      (should (null (brix-video-mpv--native-async-take p)))
      (dolist (size '((0 16) (16 0) (8193 16) (16 8193) (-1 16) (4294967296 16)))
        (ert-info ((format "%S" size))
          (should (null (apply #'brix-video-mpv--native-async-start p prefix size)))))
      (should-error (brix-video-mpv--native-async-start p 'v 16 16)
                    :type 'wrong-type-argument)
      (should (null (brix-video-mpv--native-async-take p)))
      ;; 2^32 + 24 narrows to 24.
      (should (eq (brix-video-mpv--native-async-start p prefix 4294967320 8192) t))
      (brix-sr-update p)
      (should (brix-sr-take p))
      (should (= (file-attribute-size (file-attributes (concat prefix "-0.tif")))
                 (+ 128 (* 24 8192 3)))))))

(ert-deftest brix-sr-rates-outside-range-mean-no-pacing ()
  "FPS 0, -5, 121, nil or none: frames come as fast as they are announced.
FPS 1 paces them, with one wait of at most 100 ms per frame."
  (let ((dir (brix-test-make-dir "sr-fps")))
    (dolist (fps '(none nil 0 -5 121 1))
      (ert-info ((format "fps %S" fps))
        (let ((prefix (expand-file-name (format "%s" fps) dir)))
          (brix-test-with-native-player p
            (should (eq (apply #'brix-video-mpv--native-async-start p prefix 8 8
                               (unless (eq fps 'none) (list fps)))
                        t))
            ;; Three frames, each announced after the last one was written.
            (let ((frames 0) (start (float-time)) (deadline (+ (float-time) 5)))
              (while (and (< frames 3) (< (float-time) deadline))
                (brix-sr-update p)
                (let ((tk (brix-sr-take p (- deadline (float-time)))))
                  (when tk (setq frames (nth 2 tk)))))
              (should (= frames 3))
              (when (eql fps 1)
                ;; Two paced frames after the first: at least 2 x 100 ms.
                (should (>= (- (float-time) start) 0.19))))))))))

(ert-deftest brix-sr-second-start-changes-nothing ()
  "A second start answers t and keeps the first prefix and size."
  (let* ((dir (brix-test-make-dir "sr-second"))
         (a (expand-file-name "a" dir))
         (b (expand-file-name "b" dir)))
    (brix-test-with-native-player p
      (should (eq (brix-video-mpv--native-async-start p a 16 8) t))
      (should (eq (brix-video-mpv--native-async-start p b 32 32 5) t))
      (brix-sr-update p)
      (should (equal (brix-sr-take p) (list 0 (concat a "-0.tif") 1)))
      (should (= (file-attribute-size (file-attributes (concat a "-0.tif")))
                 (+ 128 (* 16 8 3))))
      (should (null (directory-files dir nil "\\`b"))))))

(ert-deftest brix-sr-missing-directory ()
  "A prefix in a directory that does not exist: every take answers nil."
  (let ((prefix (expand-file-name "no/such/dir/v" (brix-test-make-dir "sr-missing"))))
    (brix-test-with-native-player p
      (should (eq (brix-video-mpv--native-async-start p prefix 16 16) t))
      (dotimes (_ 3)
        (brix-sr-draw-one-by-one p 2)
        (should (null (brix-video-mpv--native-async-take p)))))))

(provide 'standin-ring-tests)
;;; standin-ring-tests.el ends here
