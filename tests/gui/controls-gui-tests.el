;;; controls-gui-tests.el --- the player's mouse, fullscreen, subtitles and failures on screen  -*- lexical-binding: t -*-

;; Run by tests/gui/run-gui.sh in a graphical Emacs on a private Xvfb screen,
;; against Debian's libmpv, with real X key and button events (xdotool):
;; a click on the picture pauses (software frames and, where the module can
;; host one, the overlay, which lets clicks through to Emacs), a click on
;; the header line's bar seeks there, f fills the screen and gives the
;; windows back, a failed source still says why in the buffer seconds
;; later, and v hides and shows the subtitles.  Environment as for
;; player-gui-tests.el (BRIX_TEST_MODULE, BRIX_GUI_LISP, BRIX_TEST_TMP,
;; BRIX_GUI_SELECTOR).

;;; Code:

(setq native-comp-deferred-compilation nil)
(require 'ert)
(require 'cl-lib)
(require 'subr-x)
(require 'brix-gui)

(defvar brix-video-mpv-module-file)
(defvar brix-video-mpv-mpv-options)
(defvar brix-video-mpv-display)
(declare-function brix-video-mpv-play "brix-video-mpv" (source &optional start))
(declare-function brix-video-mpv-property "brix-video-mpv" (name &optional type))
(declare-function brix-video-mpv-state "brix-video-mpv" (&optional buffer))
(declare-function brix-video-mpv--native-gpu-available-p "ext:brix-video-mpv" ())
(declare-function brix-video-mpv--ensure-module "brix-video-mpv" (&optional offer-build))
(defvar brix-video-mpv--kind)
(defvar brix-video-mpv--placement)
(defvar brix-video-mpv--body-size)

(defconst brix-cg-tmp
  (file-name-as-directory
   (expand-file-name "gui-controls" (or (getenv "BRIX_TEST_TMP") temporary-file-directory))))

(defconst brix-cg-frame-size '(800 . 600) "Outer size of the test frame.")

(defun brix-cg-ffmpeg (file &rest args)
  "Make FILE with ffmpeg and ARGS (before the output name) unless it exists."
  (unless (file-exists-p file)
    (make-directory (file-name-directory file) t)
    (let ((part (concat file ".part" (file-name-extension file t))))
      (unless (eq 0 (apply #'call-process "ffmpeg" nil nil nil "-nostdin" "-loglevel" "error" "-y"
                           (append args (list part))))
        (error "ffmpeg could not make %s" file))
      (rename-file part file t)))
  file)

(defun brix-cg-clip ()
  "A 60 s grey clip, a key frame each second, with a subtitle all along."
  (let ((srt (expand-file-name "clip-v2/subs.srt" brix-cg-tmp)))
    (make-directory (file-name-directory srt) t)
    (unless (file-exists-p srt)
      (with-temp-file srt
        (insert "1\n00:00:00,000 --> 00:01:00,000\nHHHHHHHHHHHHHHHH\n")))
    (brix-cg-ffmpeg (expand-file-name "clip-v2/clip.mkv" brix-cg-tmp)
                    "-f" "lavfi" "-i" "color=c=0x404040:size=640x360:rate=25:duration=60"
                    "-i" srt "-map" "0:v" "-map" "1" "-metadata:s:s:0" "language=eng"
                    "-disposition:s:0" "default" "-c:v" "mpeg4" "-q:v" "3" "-g" "25" "-c:s" "srt")))

(defun brix-cg-set-frame-size (size)
  "Give the selected frame the outer pixel SIZE (WIDTH . HEIGHT) and wait for it."
  (let ((frame (selected-frame)))
    (set-frame-parameter frame 'fullscreen nil)
    (dotimes (_ 4)
      (pcase-let* ((`(,l ,top ,r ,b) (frame-edges frame 'outer-edges))
                   (dw (- (car size) (- r l)))
                   (dh (- (cdr size) (- b top))))
        (unless (and (zerop dw) (zerop dh))
          (let ((want (list (+ (frame-text-width frame) dw) (+ (frame-text-height frame) dh))))
            (set-frame-size frame (car want) (cadr want) t)
            (ignore-errors
              (brix-gui-wait (lambda () (equal want (list (frame-text-width frame)
                                                          (frame-text-height frame))))
                             5 "the frame's new size"))))))
    (brix-gui-wait (lambda () (redisplay t)
                     (= (+ (window-pixel-height (frame-root-window frame))
                           (window-pixel-height (minibuffer-window frame)))
                        (frame-text-height frame)))
                   5 "the windows to fill the frame")))

(defun brix-cg-setup ()
  "Configure the package and the frame for this suite."
  (brix-gui-use-package)
  (setq frame-resize-pixelwise t window-resize-pixelwise t inhibit-startup-screen t
        use-dialog-box nil ring-bell-function #'ignore)
  (menu-bar-mode -1)
  (tool-bar-mode -1)
  (scroll-bar-mode -1)
  (blink-cursor-mode -1)
  (brix-cg-set-frame-size brix-cg-frame-size)
  (brix-cg-clip))

(defmacro brix-cg-with-clean-frame (&rest body)
  "Run BODY in a frame of one window of the test size; kill its players after."
  (declare (indent 0))
  `(unwind-protect
       (progn (brix-cg-cleanup) ,@body)
     (brix-cg-cleanup)))

(defun brix-cg-cleanup ()
  "Kill every player buffer, leave one window in a frame of the test size."
  (dolist (buffer (buffer-list))
    (when (eq (buffer-local-value 'major-mode buffer) 'brix-video-mpv-mode)
      (kill-buffer buffer)))
  (delete-other-windows)
  (switch-to-buffer "*scratch*")
  (brix-cg-set-frame-size brix-cg-frame-size))

(defun brix-cg-prop (buffer name &optional type)
  "BUFFER's player's property NAME as TYPE."
  (with-current-buffer buffer (brix-video-mpv-property name type)))

(defun brix-cg-play (source)
  "Play SOURCE in the selected window; return the buffer once it plays past 0.3 s."
  (let ((buffer (brix-video-mpv-play source)))
    (brix-gui-wait (lambda () (> (or (brix-cg-prop buffer "time-pos" 'float) 0) 0.3))
                   20 (format "%s to play" source))
    buffer))

(defun brix-cg-click (x y pred what &optional button)
  "Click BUTTON (default 1) at screen X, Y with xdotool; run Emacs until PRED.
Signal an error naming WHAT when PRED stays nil for 10 s."
  (brix-gui-focus)
  (call-process "xdotool" nil nil nil "mousemove" "--sync"
                (number-to-string x) (number-to-string y)
                "click" (number-to-string (or button 1)))
  (or (brix-gui-run-until pred 10)
      (error "Timed out waiting for %s after a click at %d,%d" what x y)))

(defun brix-cg-light-pixels (shot rect)
  "How many pixels of SHOT inside RECT (L T W H) are light grey or white."
  (pcase-let ((`(,l ,top ,w ,h) rect) (n 0))
    (dotimes (j h)
      (dotimes (i w)
        (when (cl-every (lambda (c) (> c 150)) (brix-gui-pixel shot (+ l i) (+ top j)))
          (setq n (1+ n)))))
    n))

;;;; Tests

(ert-deftest brix-cg-click-pauses ()
  "A click on the picture pauses and another resumes, with software frames and the overlay."
  (dolist (display (brix-cg-displays))
    (message "click on the picture, display %s" display)
    (ert-info ((format "%s" display))
      (brix-cg-with-clean-frame
        (let* ((brix-video-mpv-display display)
               (buffer (brix-cg-play (brix-cg-clip))))
          (pcase-let ((`(,l ,top ,w ,h) (brix-gui-body-rect (get-buffer-window buffer))))
            (let ((x (+ l (/ w 2))) (y (+ top (/ h 2))))
              (brix-cg-click x y (lambda () (brix-cg-prop buffer "pause" 'bool)) "a pause")
              (brix-cg-click x y (lambda () (not (brix-cg-prop buffer "pause" 'bool)))
                             "playing again"))))))))

(ert-deftest brix-cg-header-line-click-seeks ()
  "A click in the middle of the header line's bar seeks to the middle of the video.
The wheel over the picture seeks back and forward."
  (brix-cg-with-clean-frame
    (let* ((buffer (brix-cg-play (brix-cg-clip)))
           (window (get-buffer-window buffer)))
      (brix-gui-wait (lambda () (redisplay t) (> (window-header-line-height window) 1))
                     5 "a header line")
      (pcase-let ((`(,l ,top ,r ,_b) (window-absolute-pixel-edges window)))
        (brix-cg-click (/ (+ l r) 2) (+ top (/ (window-header-line-height window) 2))
                       (lambda () (let ((pos (brix-cg-prop buffer "time-pos" 'float)))
                                    (and pos (< 20 pos 40))))
                       "a seek to the middle"))
      ;; The wheel over the picture: down seeks back, up forward, by the
      ;; seek step (the video plays on meanwhile).
      (with-current-buffer buffer (brix-video-mpv-set-property "pause" t))
      (pcase-let ((`(,l ,top ,w ,h) (brix-gui-body-rect window))
                  (start (brix-cg-prop buffer "time-pos" 'float)))
        (brix-cg-click (+ l (/ w 2)) (+ top (/ h 2))
                       (lambda () (< (abs (- (brix-cg-prop buffer "time-pos" 'float) (- start 5)))
                                     0.1))
                       "the wheel to seek back" 5)
        (brix-cg-click (+ l (/ w 2)) (+ top (/ h 2))
                       (lambda () (< (abs (- (brix-cg-prop buffer "time-pos" 'float) start)) 0.1))
                       "the wheel to seek forward" 4)))))

(defun brix-cg-displays ()
  "The display paths to test here: software frames, and the overlay where it can be hosted."
  (if (progn (brix-video-mpv--ensure-module) (brix-video-mpv--native-gpu-available-p))
      '(software overlay)
    '(software)))

(defun brix-cg-picture-fills-p (buffer)
  "Non-nil when BUFFER's picture is drawn for its window's whole body."
  (let ((window (get-buffer-window buffer)))
    (with-current-buffer buffer
      (if (eq brix-video-mpv--kind 'overlay)
          (equal (seq-subseq brix-video-mpv--placement 8 10)
                 (list (window-body-width window t) (window-body-height window t)))
        (equal brix-video-mpv--body-size
               (cons (window-body-width window t) (window-body-height window t)))))))

(ert-deftest brix-cg-fullscreen ()
  "f shows the video alone over the whole screen; f again gives back the windows and size.
With both display paths, the picture follows."
  (dolist (display (brix-cg-displays))
    (message "fullscreen, display %s" display)
    (ert-info ((format "%s" display))
      (brix-cg-with-clean-frame
        (let* ((brix-video-mpv-display display)
               (buffer (brix-cg-play (brix-cg-clip)))
               (other (progn (split-window-right)
                             (set-window-buffer (next-window) (get-buffer-create "*notes*"))
                             (get-buffer "*notes*")))
               (screen (cons (display-pixel-width) (display-pixel-height)))
               (outer (lambda () (pcase-let ((`(,l ,top ,r ,b) (frame-edges nil 'outer-edges)))
                                   (cons (- r l) (- b top))))))
          (select-window (get-buffer-window buffer))
          (brix-gui-send-keys '("f") (lambda () (and (equal (funcall outer) screen)
                                                     (= (length (window-list)) 1)
                                                     (brix-cg-picture-fills-p buffer)))
                              10 (format "the frame and the picture to fill %S" screen))
          (should (eq (window-buffer) buffer))
          (brix-gui-send-keys '("f") (lambda () (and (equal (funcall outer) brix-cg-frame-size)
                                                     (= (length (window-list)) 2)
                                                     (brix-cg-picture-fills-p buffer)))
                              10 "the frame, its windows and the picture back")
          (should (get-buffer-window other))
          (kill-buffer other))))))

(ert-deftest brix-cg-failure-stays ()
  "Five seconds after a source failed, the buffer still says why."
  (brix-cg-with-clean-frame
    (let* ((file (expand-file-name "not-a-video.mkv" brix-cg-tmp))
           (buffer (progn (with-temp-file file (insert (make-string 4096 ?x)))
                          (brix-video-mpv-play file)))
           (failed-at nil))
      (brix-gui-wait (lambda () (eq (brix-video-mpv-state buffer) 'failed)) 20 "the failure")
      (setq failed-at (float-time))
      ;; Let the echo area's message time out.
      (brix-gui-wait (lambda () (> (float-time) (+ failed-at 5))) 10 "five seconds")
      (redisplay t)
      (let ((shown (with-current-buffer buffer (get-char-property (point-min) 'display))))
        (should (stringp shown))
        (should (string-match-p "Cannot play\n.*not-a-video\\.mkv\n.*[a-z]" shown)))
      ;; On the screen: light text on the black body, around its middle.
      (pcase-let ((`(,l ,top ,w ,h) (brix-gui-body-rect (get-buffer-window buffer))))
        (should (> (brix-cg-light-pixels (brix-gui-screenshot)
                                         (list (+ l (/ w 10)) (+ top (/ h 5))
                                               (/ (* 8 w) 10) (/ (* 3 h) 5)))
                   200))))))

(ert-deftest brix-cg-subtitles-show-and-hide ()
  "v hides the subtitles on the picture and shows them again."
  (brix-cg-with-clean-frame
    (let* ((buffer (brix-cg-play (brix-cg-clip)))
           (window (get-buffer-window buffer))
           (lower (lambda ()
                    (pcase-let ((`(,l ,top ,w ,h) (brix-gui-picture-rect window 640 360)))
                      ;; The middle of the width: the picture's edges are not the test's.
                      (list (+ l (/ w 5)) (+ top (/ (* 2 h) 3)) (/ (* 3 w) 5) (/ h 3)))))
           (last 0)
           ;; A screenshot a quarter second at most: taken at every check,
           ;; they kept Emacs from reading the player's pipe on a loaded
           ;; machine, so that no new picture showed.
           (light (lambda ()
                    (if (< (- (float-time) last) 0.25)
                        -1
                      (redisplay t)
                      (prog1 (brix-cg-light-pixels (brix-gui-screenshot) (funcall lower))
                        (setq last (float-time)))))))
      (brix-gui-wait (lambda () (> (funcall light) 100)) 15 "the subtitle on the picture")
      (brix-gui-send-keys '("v") (lambda () (<= 0 (funcall light) 9)) 15 "the subtitle hidden")
      (brix-gui-send-keys '("v") (lambda () (> (funcall light) 100)) 15 "the subtitle back"))))

;;;; Running

(defun brix-cg-run ()
  "Set up, run this suite and exit Emacs with its status."
  (brix-gui-log-to-stderr)
  (brix-cg-setup)
  (brix-gui-run-tests-and-exit))

(brix-gui-run-at-startup #'brix-cg-run)

;;; controls-gui-tests.el ends here
