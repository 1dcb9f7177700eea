;;; frames-real-tests.el --- synchronous frames with Debian's libmpv  -*- lexical-binding: t -*-

;; A software player of the system's libmpv shows lavfi sources (no media
;; files, no audio device).  The frames it hands over must carry the real
;; picture in every format, match what ffmpeg decodes for the same frame, and
;; every TIFF must open in independent readers (libtiff's tiffinfo, PIL).
;; Every wait has a deadline.

;;; Code:

(require 'brix-test)

(defconst brix-fr-red "av://lavfi:color=c=red:size=64x48")
(defconst brix-fr-testsrc "av://lavfi:testsrc=size=160x120:rate=25")

(defmacro brix-fr-with-player (var options &rest body)
  "Bind VAR to a player created with OPTIONS (plus a null audio output) for BODY."
  (declare (indent 2))
  `(let ((,var (brix-video-mpv--native-create (append ,options '(("ao" . "null"))))))
     (should (eq (type-of ,var) 'user-ptr))
     (unwind-protect (progn ,@body)
       (brix-video-mpv--native-destroy ,var))))

(defun brix-fr-wait-event (player event)
  "Poll PLAYER until EVENT (a symbol) has arrived; non-nil when it did."
  (brix-test-wait-until
   (cl-find event (brix-video-mpv--native-poll-events player)
            :key (lambda (e) (plist-get e :event)))
   20))

(defun brix-fr-load (player url)
  "Load URL into PLAYER and wait until its video size is known."
  (should (eql (brix-video-mpv--native-command player (list "loadfile" url)) 0))
  (should (brix-test-wait-until
           (progn (brix-video-mpv--native-poll-events player)
                  (brix-video-mpv--native-get-property player "width" 'int))
           20)))

(defun brix-fr-pixels (name out)
  "The pixel bytes of OUT, a frame from the renderer NAME, without header."
  (pcase name
    ((or 'tiff 'tiff-file) (substring out 128))
    ('ppm (progn (string-match "\\`P6\n[0-9]+ [0-9]+\n255\n" out)
                 (substring out (match-end 0))))
    (_ out)))

(defun brix-fr-dark-p (pixels)
  "Non-nil when every byte of PIXELS is small: libmpv drew no picture yet."
  (cl-every (lambda (b) (< b 16)) pixels))

(defun brix-fr-render (fn &optional name)
  "Call FN until it gives a frame with a picture in it, within a deadline.
NAME is the renderer's name, for telling the header from the pixels."
  (let (out)
    (brix-test-wait-until
     (progn (setq out (funcall fn))
            (and out (not (brix-fr-dark-p (brix-fr-pixels name out)))))
     20)
    out))

(defconst brix-fr-renderers
  `((tiff . ,(lambda (p w h) (brix-video-mpv--native-render-tiff p w h)))
    (tiff-file
     . ,(lambda (p w h)
          (let ((file (expand-file-name "frame.tif" (brix-test-make-dir "fr-file"))))
            (and (brix-video-mpv--native-render-tiff-file p file w h)
                 (brix-test-file-bytes file)))))
    (ppm . ,(lambda (p w h) (brix-video-mpv--native-render-ppm p w h)))
    (raw . ,(lambda (p w h) (brix-video-mpv--native-render-raw p w h nil)))
    (gray . ,(lambda (p w h) (brix-video-mpv--native-render-raw p w h 'gray))))
  "Every way to get a frame, as (NAME . FUNCTION of PLAYER W H).")

(ert-deftest brix-fr-solid-red-from-every-function ()
  "A red source comes back red (gray 76) from every function and at every size,
including widths whose rows are padded in the pixel buffer."
  (brix-fr-with-player p nil
    (brix-fr-load p brix-fr-red)
    (should (= (brix-video-mpv--native-get-property p "width" 'int) 64))
    ;; All at the source's aspect ratio, so no letterbox bars appear.
    (dolist (size '((64 48) (20 15) (128 96) (4 3)))
      (dolist (row brix-fr-renderers)
        (pcase-let ((`(,w ,h) size)
                    (`(,name . ,fn) row))
          (ert-info ((format "%s %dx%d" name w h))
            (let* ((out (brix-fr-render (lambda () (funcall fn p w h)) name))
                   (pixels (brix-fr-pixels name out))
                   (gray (eq name 'gray)))
              (should (= (length pixels) (* w h (if gray 1 3))))
              (dotimes (i (length pixels))
                (let ((want (if gray 76 (aref [255 0 0] (% i 3)))))
                  (unless (<= (abs (- (aref pixels i) want)) 8)
                    (ert-fail (list 'byte i (aref pixels i) 'want want))))))))))))

(defun brix-fr-ffmpeg-frame (w h)
  "ffmpeg's first testsrc frame at W x H as rgb24 bytes, or nil without ffmpeg."
  (when (executable-find "ffmpeg")
    (with-temp-buffer
      (set-buffer-multibyte nil)
      (let ((coding-system-for-read 'binary))
        (and (eql 0 (call-process "ffmpeg" nil '(t nil) nil
                                  "-nostdin" "-loglevel" "error" "-f" "lavfi" "-i"
                                  (format "testsrc=size=%dx%d:rate=25" w h)
                                  "-frames:v" "1" "-f" "rawvideo" "-pix_fmt" "rgb24" "-"))
             (buffer-string))))))

(ert-deftest brix-fr-testsrc-matches-ffmpeg ()
  "The first testsrc frame is, within colour-conversion error, what ffmpeg decodes."
  (let ((reference (brix-fr-ffmpeg-frame 160 120)))
    (skip-unless reference)
    (should (= (length reference) (* 160 120 3)))
    (brix-fr-with-player p '(("pause" . "yes"))
      (should (eql (brix-video-mpv--native-command p (list "loadfile" brix-fr-testsrc)) 0))
      (should (brix-fr-wait-event p 'playback-restart))
      (let* ((ours (brix-fr-render (lambda () (brix-video-mpv--native-render-raw p 160 120 nil))))
             (total 0))
        (should (= (length ours) (length reference)))
        (dotimes (i (length ours))
          (setq total (+ total (abs (- (aref ours i) (aref reference i))))))
        (let ((mean (/ (float total) (length ours))))
          (ert-info ((format "mean absolute error %.2f" mean))
            (should (< mean 3.0))))
        ;; The other formats carry the same picture.
        (should (equal (brix-fr-pixels 'tiff (brix-video-mpv--native-render-tiff p 160 120)) ours))
        (should (equal (brix-fr-pixels 'ppm (brix-video-mpv--native-render-ppm p 160 120)) ours))))))

(defun brix-fr-pil-python ()
  "A Python that can import PIL, or nil."
  (cl-find-if (lambda (py)
                (and py (file-executable-p py)
                     (eql 0 (call-process py nil nil nil "-c" "import PIL"))))
              (list "/usr/bin/python3" (executable-find "python3"))))

(ert-deftest brix-fr-tiffs-open-in-independent-readers ()
  "Every TIFF the module writes opens in libtiff and PIL, with its size and pixels."
  (let ((tiffinfo (executable-find "tiffinfo"))
        (python (brix-fr-pil-python))
        (dir (brix-test-make-dir "fr-readers")))
    (skip-unless (or tiffinfo python))
    (brix-fr-with-player p '(("pause" . "yes"))
      (should (eql (brix-video-mpv--native-command p (list "loadfile" brix-fr-testsrc)) 0))
      (should (brix-fr-wait-event p 'playback-restart))
      (brix-fr-render (lambda () (brix-video-mpv--native-render-raw p 160 120 nil)))
      (dolist (size '((160 120) (17 5) (1 1) (67 3) (8 8192)))
        (pcase-let ((`(,w ,h) size))
          (ert-info ((format "%dx%d" w h))
            (let ((file (expand-file-name (format "f-%dx%d.tif" w h) dir))
                  (copy (expand-file-name (format "s-%dx%d.tif" w h) dir)))
              (should (eq (brix-video-mpv--native-render-tiff-file p file w h) t))
              ;; The string form, written out by Lisp, is the same file.
              (let ((coding-system-for-write 'binary))
                (write-region (brix-video-mpv--native-render-tiff p w h) nil copy nil 'silent))
              (should (equal (brix-test-file-bytes copy) (brix-test-file-bytes file)))
              (when tiffinfo
                (with-temp-buffer
                  (should (eql 0 (call-process tiffinfo nil t nil file)))
                  (goto-char (point-min))
                  (should (search-forward (format "Image Width: %d Image Length: %d" w h) nil t))
                  (goto-char (point-min))
                  (should-not (search-forward "rror" nil t))))
              (when python
                (with-temp-buffer
                  (should (eql 0 (call-process
                                  python nil t nil "-c"
                                  "import sys
from PIL import Image
im = Image.open(sys.argv[1]); im.load()
print(im.size[0], im.size[1], im.mode, im.tobytes().hex())"
                                  file)))
                  (let ((words (split-string (buffer-string))))
                    (should (equal (list (number-to-string w) (number-to-string h) "RGB")
                                   (cl-subseq words 0 3)))
                    (should (equal (nth 3 words)
                                   (mapconcat (lambda (b) (format "%02x" b))
                                              (substring (brix-test-file-bytes file) 128)
                                              "")))))))))))))

;;; frames-real-tests.el ends here
