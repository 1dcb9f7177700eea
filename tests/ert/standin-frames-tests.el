;;; standin-frames-tests.el --- synchronous frames against the stand-in libmpv  -*- lexical-binding: t -*-

;; The stand-in draws a fixed pattern (tests/standin/standin_pattern.h), so
;; every byte the frame functions return can be computed here and compared
;; exactly.  The pattern's fourth byte varies from pixel to pixel; exact
;; equality with outputs built from bytes 0-2 alone shows it never leaks.

;;; Code:

(require 'brix-test)

(defun brix-sf-pixel (x y)
  "The stand-in's red, green and blue at X, Y, as a list."
  (list (logand (+ (* x 3) (* y 7)) 255)
        (logand (+ (* x 5) (* y 2) 64) 255)
        (logand (+ (logxor x (* y 3)) 128) 255)))

(defun brix-sf-rgb (w h)
  "Raw RGB of a W x H stand-in frame."
  (let ((bytes nil))
    (dotimes (y h)
      (dotimes (x w)
        (setq bytes (nconc (nreverse (brix-sf-pixel x y)) bytes))))
    (apply #'unibyte-string (nreverse bytes))))

(defun brix-sf-gray (w h)
  "Raw gray of a W x H stand-in frame: (77 R + 150 G + 29 B) >> 8."
  (let ((bytes nil))
    (dotimes (y h)
      (dotimes (x w)
        (pcase-let ((`(,r ,g ,b) (brix-sf-pixel x y)))
          (push (ash (+ (* 77 r) (* 150 g) (* 29 b)) -8) bytes))))
    (apply #'unibyte-string (nreverse bytes))))

(defun brix-sf-le (n bytes)
  "N as BYTES little-endian bytes."
  (let ((out nil))
    (dotimes (i bytes) (push (logand (ash n (* -8 i)) 255) out))
    (nreverse out)))

(defun brix-sf-tiff (w h)
  "The module's RGB TIFF of a W x H stand-in frame, built from its layout."
  (let ((entry (lambda (tag type value)
                 (append (brix-sf-le tag 2) (brix-sf-le type 2)
                         (brix-sf-le (if (= tag 258) 3 1) 4) (brix-sf-le value 4)))))
    (concat
     (apply #'unibyte-string
            (append '(#x49 #x49) (brix-sf-le 42 2) (brix-sf-le 8 4) (brix-sf-le 9 2)
                    (funcall entry 256 4 w) (funcall entry 257 4 h)
                    (funcall entry 258 3 122) (funcall entry 259 3 1)
                    (funcall entry 262 3 2) (funcall entry 273 4 128)
                    (funcall entry 277 3 3) (funcall entry 278 4 h)
                    (funcall entry 279 4 (* w h 3))
                    (brix-sf-le 0 4) '(8 0 8 0 8 0)))
     (brix-sf-rgb w h))))

(defun brix-sf-ppm (w h)
  "The P6 PPM of a W x H stand-in frame."
  (concat (encode-coding-string (format "P6\n%d %d\n255\n" w h) 'us-ascii)
          (brix-sf-rgb w h)))

(defun brix-sf-int (player name)
  (brix-video-mpv--native-get-property player name 'int))

(defconst brix-sf-renderers
  `((tiff . ,(lambda (p w h) (brix-video-mpv--native-render-tiff p w h)))
    (ppm . ,(lambda (p w h) (brix-video-mpv--native-render-ppm p w h)))
    (raw . ,(lambda (p w h) (brix-video-mpv--native-render-raw p w h nil)))
    (gray . ,(lambda (p w h) (brix-video-mpv--native-render-raw p w h 'gray)))
    (tiff-file
     . ,(lambda (p w h)
          (let ((file (expand-file-name "frame.tif" (brix-test-make-dir "sf-renderers"))))
            (and (brix-video-mpv--native-render-tiff-file p file w h)
                 (brix-test-file-bytes file))))))
  "Every way to get a frame, as (NAME . FUNCTION of PLAYER W H).")

(defun brix-sf-renderer (name)
  (cdr (assq name brix-sf-renderers)))

(ert-deftest brix-sf-exact-bytes-at-odd-sizes ()
  "Every format holds exactly the stand-in's pattern, at sizes with row padding.
The sizes go down and up again, so later frames reuse larger buffers."
  (brix-test-with-native-player p
    (dolist (size '((67 3) (17 5) (1 1) (3 2) (64 2) (17 5)))
      (pcase-let ((`(,w ,h) size))
        (ert-info ((format "%dx%d" w h))
          (should (equal (brix-video-mpv--native-render-tiff p w h) (brix-sf-tiff w h)))
          (should (equal (brix-video-mpv--native-render-ppm p w h) (brix-sf-ppm w h)))
          (should (equal (funcall (brix-sf-renderer 'tiff-file) p w h) (brix-sf-tiff w h)))
          (should (equal (brix-video-mpv--native-render-raw p w h 'gray) (brix-sf-gray w h)))
          ;; Anything but the symbol gray means RGB.
          (dolist (format '(nil rgb "gray" 0 :gray))
            (should (equal (brix-video-mpv--native-render-raw p w h format)
                           (brix-sf-rgb w h)))))))
    (let ((tiff (brix-video-mpv--native-render-tiff p 1 1)))
      (should (= (length tiff) 131))
      (should-not (multibyte-string-p tiff)))
    (should (= (length (brix-video-mpv--native-render-ppm p 1 1)) 14))
    ;; None of them asks libmpv whether the frame is new.
    (should (= (brix-sf-int p "standin-update-calls") 0))))

(ert-deftest brix-sf-size-limits ()
  "Sizes outside 1..8192 (1..2048 raw) are refused before anything is drawn;
the limits themselves are accepted, after narrowing to the low 32 bits."
  (brix-test-with-native-player p
    (dolist (row '((tiff 8192) (tiff-file 8192) (ppm 8192) (raw 2048) (gray 2048)))
      (pcase-let* ((`(,name ,max) row)
                   (fn (brix-sf-renderer name)))
        (ert-info ((format "%s" name))
          (let ((calls (brix-sf-int p "standin-render-calls")))
            (dolist (bad (list 0 -1 (1+ max) (- (ash 1 32) 1) (+ (ash 1 31) 5)
                               most-negative-fixnum))
              (should-not (funcall fn p bad 1))
              (should-not (funcall fn p 1 bad)))
            (should (= (brix-sf-int p "standin-render-calls") calls)))
          (dolist (size (list (list max 1) (list 1 max)))
            (should (= (length (apply fn p size))
                       (pcase name
                         ((or 'tiff 'tiff-file) (+ 128 (* max 3)))
                         ('ppm (+ (length (format "P6\n%d %d\n255\n" (car size) (cadr size)))
                                  (* max 3)))
                         ('raw (* max 3))
                         ('gray max)))))
          ;; Only the low 32 bits count: 2^32 + 5 is 5.
          (should (equal (funcall fn p (+ (ash 1 32) 5) 2) (funcall fn p 5 2))))))
    (should (stringp (brix-video-mpv--native-render-raw p 2048 2048 'gray)))
    ;; Integers that do not fit 64 bits, and non-integers, reach the caller
    ;; as the host's errors.
    (should-error (brix-video-mpv--native-render-tiff p (ash 1 70) 5) :type 'overflow-error)
    (should-error (brix-video-mpv--native-render-ppm p 4 'four) :type 'wrong-type-argument)
    (should-error (brix-video-mpv--native-render-raw p 4.0 4 nil) :type 'wrong-type-argument)))

(ert-deftest brix-sf-tiff-file-paths ()
  "A written file equals render-tiff's string; unusable paths answer nil."
  (brix-test-with-native-player p
    (let* ((dir (brix-test-make-dir "sf-paths"))
           (file (expand-file-name "caf\u00e9 frame.tif" dir))
           (missing (expand-file-name "no-such-dir/frame.tif" dir)))
      (should (eq (brix-video-mpv--native-render-tiff-file p file 17 5) t))
      (should (equal (brix-test-file-bytes file) (brix-video-mpv--native-render-tiff p 17 5)))
      ;; Rewriting a longer file truncates it.
      (should (eq (brix-video-mpv--native-render-tiff-file p file 1 1) t))
      (should (= (file-attribute-size (file-attributes file)) 131))
      (should-not (brix-video-mpv--native-render-tiff-file p missing 4 4))
      (should-not (file-exists-p missing))
      (should-not (brix-video-mpv--native-render-tiff-file p "" 4 4))
      (when (file-writable-p "/dev/full")
        (should-not (brix-video-mpv--native-render-tiff-file p "/dev/full" 64 64)))
      ;; A size out of range makes no file.
      (let ((never (expand-file-name "never.tif" dir)))
        (should-not (brix-video-mpv--native-render-tiff-file p never 0 4))
        (should-not (brix-video-mpv--native-render-tiff-file p never 4 8193))
        (should-not (file-exists-p never)))
      (dolist (bad '(nil 42 frame ("a.tif")))
        (should-error (brix-video-mpv--native-render-tiff-file p bad 4 4)
                      :type 'wrong-type-argument)))))

(ert-deftest brix-sf-failed-render ()
  "A render libmpv refuses answers nil from every function; the next one works."
  (brix-test-with-native-player p
    (dolist (row brix-sf-renderers)
      (ert-info ((format "%s" (car row)))
        (should (eql (brix-video-mpv--native-command p '("standin-fail-render" "1")) 0))
        (should-not (funcall (cdr row) p 5 3))
        (should (funcall (cdr row) p 5 3))))
    (should (= (brix-sf-int p "standin-render-calls") (* 2 (length brix-sf-renderers))))
    (should (= (brix-sf-int p "standin-report-swaps") (length brix-sf-renderers)))))

(ert-deftest brix-sf-frame-ready-p ()
  "nil until libmpv announces a frame, t once for it, nil again after."
  (brix-test-with-native-player p
    (should-not (brix-video-mpv--native-frame-ready-p p))
    ;; Nothing was announced, so libmpv was not asked.
    (should (= (brix-sf-int p "standin-update-calls") 0))
    ;; An announcement that brings no new frame: libmpv is asked once, the
    ;; answer is nil, and the announcement is used up.
    (should (eql (brix-video-mpv--native-command p '("standin-update" "1" "0" "noframe")) 0))
    (should (brix-test-wait-until (= (brix-sf-int p "standin-callbacks") 1)))
    (should-not (brix-video-mpv--native-frame-ready-p p))
    (should (= (brix-sf-int p "standin-update-calls") 1))
    (should-not (brix-video-mpv--native-frame-ready-p p))
    (should (= (brix-sf-int p "standin-update-calls") 1))
    (should (eql (brix-video-mpv--native-command p '("standin-update")) 0))
    ;; Polls before the callback arrives answer nil without calling libmpv,
    ;; so exactly one more update call is made.
    (should (brix-test-wait-until (brix-video-mpv--native-frame-ready-p p)))
    (should (= (brix-sf-int p "standin-update-calls") 2))
    (should-not (brix-video-mpv--native-frame-ready-p p))
    (should (= (brix-sf-int p "standin-update-calls") 2))
    ;; Two announcements before a poll make one answer t.
    (should (eql (brix-video-mpv--native-command p '("standin-update" "2")) 0))
    (should (brix-test-wait-until (= (brix-sf-int p "standin-callbacks") 4)))
    (should (brix-video-mpv--native-frame-ready-p p))
    (should-not (brix-video-mpv--native-frame-ready-p p))
    (should (= (brix-sf-int p "standin-update-calls") 3))
    ;; Rendering does not consume an announcement.
    (should (eql (brix-video-mpv--native-command p '("standin-update")) 0))
    (should (brix-test-wait-until (= (brix-sf-int p "standin-callbacks") 5)))
    (should (brix-video-mpv--native-render-raw p 2 2 nil))
    (should (brix-video-mpv--native-frame-ready-p p))))

(ert-deftest brix-sf-refuse-while-worker-runs ()
  "While the frame worker runs it is the only user of the render context and
the buffers: every synchronous function answers nil without calling libmpv."
  (skip-unless (fboundp 'brix-video-mpv--native-async-start))
  (brix-test-with-native-player p
    (let ((prefix (expand-file-name "ring" (brix-test-make-dir "sf-worker")))
          (file (expand-file-name "sync.tif" (brix-test-make-dir "sf-worker-file")))
          (refuse-all
           (lambda ()
             (should-not (brix-video-mpv--native-frame-ready-p p))
             (dolist (row brix-sf-renderers)
               (should-not (funcall (cdr row) p 8 8))))))
      (should (eq (brix-video-mpv--native-async-start p prefix 16 16) t))
      ;; No frame announced yet, so the worker sleeps: any libmpv call
      ;; counted now would be ours.
      (funcall refuse-all)
      (should-not (brix-video-mpv--native-render-tiff-file p file 8 8))
      (should-not (file-exists-p file))
      (should (= (brix-sf-int p "standin-render-calls") 0))
      (should (= (brix-sf-int p "standin-update-calls") 0))
      ;; And while frames keep arriving and the worker draws them.
      (should (eql (brix-video-mpv--native-command p '("standin-update" "100" "1")) 0))
      (should (brix-test-wait-until (> (brix-sf-int p "standin-render-calls") 0)))
      (dotimes (_ 50) (funcall refuse-all))
      (should (= (brix-sf-int p "standin-render-overlaps") 0)))))

(ert-deftest brix-sf-unusable-players ()
  "A destroyed player answers nil everywhere; render-canvas always answers nil."
  (let ((p (brix-video-mpv--native-create)))
    (should (brix-video-mpv--native-render-tiff p 2 2))
    (brix-video-mpv--native-destroy p)
    (let ((file (expand-file-name "dead.tif" (brix-test-make-dir "sf-dead"))))
      (should-not (brix-video-mpv--native-frame-ready-p p))
      (should-not (brix-video-mpv--native-render-tiff p 2 2))
      (should-not (brix-video-mpv--native-render-tiff-file p file 2 2))
      (should-not (file-exists-p file))
      (should-not (brix-video-mpv--native-render-ppm p 2 2))
      (should-not (brix-video-mpv--native-render-raw p 2 2 nil))
      (should-not (brix-video-mpv--native-render-raw p 2 2 'gray))
      (should-not (brix-video-mpv--native-render-canvas p 2 2 nil)))
    (dolist (args (list '(nil nil nil nil) '(1 "x" foo (a . b)) (list p 640 480 'rgb)))
      (should-not (apply #'brix-video-mpv--native-render-canvas args))))
  ;; What is no user pointer at all is the host's type error.
  (should-error (brix-video-mpv--native-render-tiff "player" 2 2) :type 'wrong-type-argument)
  (should-error (brix-video-mpv--native-frame-ready-p 7) :type 'wrong-type-argument))

;;; standin-frames-tests.el ends here
