;;; player-gui-tests.el --- the player buffer in a graphical Emacs  -*- lexical-binding: t -*-

;; Run by tests/gui/run-gui.sh in a graphical Emacs on a private Xvfb screen,
;; against Debian's libmpv: what shows on the screen where the window's body
;; is, real X key events, quitting, two players at once, and frame sizes
;; that follow the window.  Environment:
;;   BRIX_TEST_MODULE     the built module
;;   BRIX_GUI_LISP        the package's folder
;;   BRIX_TEST_TMP        scratch folder
;;   BRIX_GUI_SCREENSHOT  where to save the README's screenshot as well (optional)
;;   BRIX_GUI_SELECTOR    an ERT selector regexp (optional)

;;; Code:

(setq native-comp-deferred-compilation nil)
(require 'ert)
(require 'cl-lib)
(require 'subr-x)
(require 'brix-gui)

;; The package is loaded at run time, from $BRIX_GUI_LISP.
(defvar brix-video-mpv-module-file)
(defvar brix-video-mpv-mpv-options)
(defvar brix-video-mpv-display)
(declare-function brix-video-mpv-play "brix-video-mpv" (source))
(declare-function brix-video-mpv-property "brix-video-mpv" (name &optional type))

(defconst brix-gui-test-tmp
  (file-name-as-directory
   (expand-file-name "gui" (or (getenv "BRIX_TEST_TMP") temporary-file-directory))))

(defconst brix-gui-test-ring-parent
  (file-name-as-directory (expand-file-name "rings" brix-gui-test-tmp))
  "Where the players make their ring folders.
The tests make it the variable `temporary-file-directory'.")

(defconst brix-gui-test-frame-size '(800 . 600)
  "Outer size of the test frame: its body is not 16:9, so a 16:9 video has bars.")

(defconst brix-gui-test-red "av://lavfi:color=c=red:size=640x360:rate=25")
(defconst brix-gui-test-blue "av://lavfi:color=c=blue:size=640x360:rate=25")
(defconst brix-gui-test-bars "av://lavfi:smptebars=size=640x360:rate=25")
(defconst brix-gui-test-pattern "av://lavfi:testsrc2=size=640x360:rate=25")

;; The top two thirds of smptebars: seven bars of 75 % colours, left to right.
(defconst brix-gui-test-bar-colours
  '((191 191 191) (191 191 0) (0 191 191) (0 191 0) (191 0 191) (191 0 0) (0 0 191)))

(defconst brix-gui-test-tolerance 48
  "Per-channel tolerance: scaling, colour conversion and chroma subsampling.")

;;;; Set-up

(defun brix-gui-test-clip ()
  "A seekable 30 s clip (640x360, 25 fps, a key frame each second), made once."
  ;; The folder names how the clip is made: a new recipe, a new clip.
  (let* ((dir (expand-file-name "clip-640x360-25-q3" brix-gui-test-tmp))
         (file (expand-file-name "test-pattern.mkv" dir)))
    (unless (file-exists-p file)
      (make-directory dir t)
      (let ((part (concat file ".part.mkv")))
        (unless (eq 0 (call-process "ffmpeg" nil nil nil "-nostdin" "-loglevel" "error" "-y"
                                    "-f" "lavfi" "-i" "testsrc2=size=640x360:rate=25:duration=30"
                                    "-c:v" "mpeg4" "-q:v" "3" "-g" "25" part))
          (error "The test clip could not be made with ffmpeg"))
        (rename-file part file t)))
    file))

(defun brix-gui-test-set-frame-size (size)
  "Give the selected frame the outer pixel SIZE (WIDTH . HEIGHT)."
  (let ((frame (selected-frame)))
    (dotimes (_ 4)
      (pcase-let* ((`(,l ,top ,r ,b) (frame-edges frame 'outer-edges))
                   (dw (- (car size) (- r l)))
                   (dh (- (cdr size) (- b top))))
        (unless (and (zerop dw) (zerop dh))
          (let ((want (list (+ (frame-text-width frame) dw)
                            (+ (frame-text-height frame) dh))))
            (set-frame-size frame (car want) (cadr want) t)
            (ignore-errors
              (brix-gui-wait (lambda () (equal want (list (frame-text-width frame)
                                                          (frame-text-height frame))))
                             5 "the frame's new size"))))))
    (pcase-let ((`(,l ,top ,r ,b) (frame-edges frame 'outer-edges)))
      (unless (equal (cons (- r l) (- b top)) size)
        (error "The frame is %dx%d, not %dx%d" (- r l) (- b top) (car size) (cdr size))))
    ;; The windows take the frame's new size at the next redisplay.
    (brix-gui-wait (lambda ()
                     (redisplay t)
                     (= (+ (window-pixel-height (frame-root-window frame))
                           (window-pixel-height (minibuffer-window frame)))
                        (frame-text-height frame)))
                   5 "the windows to fill the frame")))

(defun brix-gui-test-setup ()
  "Configure the package and the frame for this suite."
  (brix-gui-use-package)
  ;; Fresh, so that what a crashed run left does not count.
  (when (file-directory-p brix-gui-test-ring-parent)
    (delete-directory brix-gui-test-ring-parent t))
  (make-directory brix-gui-test-ring-parent t)
  (setq temporary-file-directory brix-gui-test-ring-parent)
  (setq frame-resize-pixelwise t
        window-resize-pixelwise t
        inhibit-startup-screen t
        use-dialog-box nil
        ring-bell-function #'ignore)
  (menu-bar-mode -1)
  (tool-bar-mode -1)
  (scroll-bar-mode -1)
  (blink-cursor-mode -1)
  (brix-gui-test-set-frame-size brix-gui-test-frame-size)
  (brix-gui-test-clip))

(defun brix-gui-test-cleanup ()
  "Kill every player buffer and leave one window."
  (dolist (buffer (buffer-list))
    (when (eq (buffer-local-value 'major-mode buffer) 'brix-video-mpv-mode)
      (kill-buffer buffer)))
  (delete-other-windows)
  (switch-to-buffer "*scratch*"))

(defmacro brix-gui-test-with-clean-frame (&rest body)
  "Run BODY in a frame of one window of the test size; kill its players after.
The frame gets its size back before ERT restores the window configuration
it saved, which would otherwise describe windows of another frame size."
  (declare (indent 0))
  `(unwind-protect
       (progn
         (brix-gui-test-cleanup)
         (brix-gui-test-set-frame-size brix-gui-test-frame-size)
         ,@body)
     (brix-gui-test-cleanup)
     (brix-gui-test-set-frame-size brix-gui-test-frame-size)))

;;;; Helpers

(defun brix-gui-test-play (source)
  "Play SOURCE in the selected window; return the buffer once frames arrive."
  (let ((buffer (brix-video-mpv-play source)))
    (should (eq (window-buffer) buffer))
    (brix-gui-test-wait-frames buffer 3)
    buffer))

(defun brix-gui-test-shown (buffer)
  "Frames BUFFER has shown so far."
  (buffer-local-value 'brix-video-mpv-frames-shown buffer))

(defun brix-gui-test-wait-frames (buffer count)
  "Wait until BUFFER has shown COUNT more frames and redisplay drew them."
  (let ((start (brix-gui-test-shown buffer)))
    (brix-gui-wait (lambda () (>= (brix-gui-test-shown buffer) (+ start count)))
                   20 (format "%d frames in %s" count buffer))
    (redisplay t)))

(defun brix-gui-test-property (buffer name &optional type)
  "BUFFER's player's property NAME as TYPE."
  (with-current-buffer buffer (brix-video-mpv-property name type)))

(defun brix-gui-test-ring-entries ()
  "What the players left in their parent folder."
  (directory-files brix-gui-test-ring-parent nil "\\`brix-video-mpv"))

(defun brix-gui-test-samples (rect &optional fraction steps)
  "Return a grid of points over the middle FRACTION of RECT (L T W H).
The grid has STEPS x STEPS points."
  (pcase-let ((`(,l ,top ,w ,h) rect)
              (fraction (or fraction 0.8))
              (steps (or steps 7)))
    (let (points)
      (dotimes (i steps)
        (dotimes (j steps)
          (push (list (+ l (round (* w (+ (/ (- 1 fraction) 2)
                                          (* fraction (/ (float i) (1- steps)))))))
                      (+ top (round (* h (+ (/ (- 1 fraction) 2)
                                            (* fraction (/ (float j) (1- steps))))))))
                points)))
      points)))

(defun brix-gui-test-check-colour (shot points colour what)
  "Every one of POINTS in SHOT has COLOUR, or fail naming WHAT."
  (let ((wrong (cl-remove-if (lambda (p) (brix-gui-colour-near-p
                                          (brix-gui-pixel shot (car p) (cadr p))
                                          colour brix-gui-test-tolerance))
                             points)))
    (should (equal (list what (mapcar (lambda (p) (append p (brix-gui-pixel shot (car p) (cadr p))))
                                      (seq-take wrong 5)))
                   (list what nil)))))

(defun brix-gui-test-check-not-colour (shot points colour what)
  "No one of POINTS in SHOT has COLOUR, or fail naming WHAT."
  (let ((wrong (cl-remove-if-not (lambda (p) (brix-gui-colour-near-p
                                              (brix-gui-pixel shot (car p) (cadr p))
                                              colour brix-gui-test-tolerance))
                                 points)))
    (should (equal (list what wrong) (list what nil)))))

(defun brix-gui-test-check-fits (buffer)
  "BUFFER's shown frame is the 16:9 video fitted to its window's body."
  (let* ((window (get-buffer-window buffer))
         (body (cddr (brix-gui-body-rect window)))
         (want (brix-gui-fit 16 9 (car body) (cadr body))))
    (brix-gui-wait (lambda ()
                     (let ((got (brix-gui-shown-frame-size buffer)))
                       (and got (<= (abs (- (car got) (car want))) 2)
                            (<= (abs (- (cadr got) (cadr want))) 2))))
                   15 (format "a frame of %S for a body of %S (shown: %S)"
                              want body (brix-gui-shown-frame-size buffer)))))

;;;; Tests

(ert-deftest brix-gui-picture-on-screen ()
  "The video's colours are on the screen where the window's body is.
The picture is centred with the video's aspect ratio; the bars beside it
and the mode line do not have its colours."
  (brix-gui-test-with-clean-frame
    ;; A uniform red source: the whole picture, and only the picture.
    (let* ((buffer (brix-gui-test-play brix-gui-test-red))
           (window (get-buffer-window buffer)))
      (brix-gui-test-check-fits buffer)
      (brix-gui-test-wait-frames buffer 2)
      (pcase-let* ((shot (brix-gui-screenshot))
                   (body (brix-gui-body-rect window))
                   (pic (brix-gui-picture-rect window 640 360))
                   (`(,pl ,pt ,pw ,ph) pic)
                   (`(,bl ,bt ,bw ,bh) body))
        ;; The body of an 800x600 frame is taller than 16:9: bars above and below.
        (should (> (- bh ph) 40))
        (brix-gui-test-check-colour shot (brix-gui-test-samples pic 0.9) '(255 0 0)
                                    "red picture")
        (brix-gui-test-check-not-colour
         shot (list (list (+ pl (/ pw 2)) (+ bt (/ (- pt bt) 2)))
                    (list (+ pl (/ pw 2)) (+ pt ph (/ (- (+ bt bh) (+ pt ph)) 2)))
                    (list (+ bl 4) (- pt 6)) (list (+ bl bw -4) (+ pt ph 6))
                    ;; The mode line, just below the body.
                    (list (+ bl (/ bw 2)) (+ bt bh 4)))
         '(255 0 0) "outside the picture")))
    (brix-gui-test-cleanup)
    ;; SMPTE bars: each bar's colour at its place, the right way up.
    (let* ((buffer (brix-gui-test-play brix-gui-test-bars))
           (window (get-buffer-window buffer)))
      (brix-gui-test-check-fits buffer)
      (brix-gui-test-wait-frames buffer 2)
      (pcase-let ((shot (brix-gui-screenshot))
                  (`(,pl ,pt ,pw ,ph) (brix-gui-picture-rect window 640 360)))
        (cl-loop for colour in brix-gui-test-bar-colours
                 for i from 0
                 do (brix-gui-test-check-colour
                     shot (list (list (+ pl (round (* pw (+ i 0.5)) 7)) (+ pt (/ ph 4)))
                                (list (+ pl (round (* pw (+ i 0.5)) 7)) (+ pt (/ ph 2))))
                     colour (format "bar %d" i)))))))

(ert-deftest brix-gui-keys-pause-seek-quit ()
  "Real X key events pause, resume, seek and quit.
SPC pauses and resumes, <right> seeks 5 s forward, q destroys the player
and kills the buffer, leaving no file and no thread."
  (brix-gui-test-with-clean-frame
    (let* ((threads (brix-gui-thread-count))
           (buffer (brix-gui-test-play (brix-gui-test-clip)))
           (ring-dir (buffer-local-value 'brix-video-mpv--ring-dir buffer)))
      (should (file-directory-p ring-dir))
      (should (> (brix-gui-thread-count) threads))
      (brix-gui-wait (lambda () (> (or (brix-gui-test-property buffer "time-pos" 'float) 0) 0.5))
                     15 "playback to start")
      (should-not (brix-gui-test-property buffer "pause" 'bool))
      ;; SPC: paused, and the position stands still.
      (brix-gui-send-keys '("space") (lambda () (brix-gui-test-property buffer "pause" 'bool))
                          10 "pause after SPC")
      (let ((pos (brix-gui-test-property buffer "time-pos" 'float)))
        (brix-gui-pump 0.4)
        (should (< (abs (- (brix-gui-test-property buffer "time-pos" 'float) pos)) 0.05)))
      ;; SPC again: playing.
      (brix-gui-send-keys '("space") (lambda () (not (brix-gui-test-property buffer "pause" 'bool)))
                          10 "resume after the second SPC")
      ;; <right>: 5 s forward (key frames each second: within a second of it).
      (let ((before (brix-gui-test-property buffer "time-pos" 'float)))
        (brix-gui-send-keys '("Right")
                            (lambda () (>= (or (brix-gui-test-property buffer "time-pos" 'float) 0)
                                           (+ before 3.8)))
                            10 (format "a seek forward from %.2f s" before)))
      ;; q: buffer gone, ring folder gone, threads back.
      (brix-gui-send-keys '("q") (lambda () (not (buffer-live-p buffer))) 10 "q to kill the buffer")
      (should-not (file-exists-p ring-dir))
      (should (equal (brix-gui-test-ring-entries) nil))
      (brix-gui-wait (lambda () (<= (brix-gui-thread-count) threads)) 10
                     (format "the threads to end (%d, %d before)" (brix-gui-thread-count) threads)))))

(ert-deftest brix-gui-two-players ()
  "Two players play at once in two windows, each showing its own video.
Both leave nothing behind."
  (brix-gui-test-with-clean-frame
    (let* ((threads (brix-gui-thread-count))
           (top (brix-gui-test-play brix-gui-test-red))
           (bottom-window (split-window-below))
           (bottom (progn (select-window bottom-window)
                          (brix-gui-test-play brix-gui-test-blue)))
           (top-window (get-buffer-window top)))
      (should (not (eq top-window bottom-window)))
      (brix-gui-test-check-fits top)
      (brix-gui-test-check-fits bottom)
      ;; Both keep playing: frames keep coming to both buffers.
      (brix-gui-test-wait-frames top 5)
      (brix-gui-test-wait-frames bottom 5)
      (let ((shot (brix-gui-screenshot)))
        (brix-gui-test-check-colour
         shot (brix-gui-test-samples (brix-gui-picture-rect top-window 640 360) 0.8 5)
         '(255 0 0) "red in the top window")
        (brix-gui-test-check-colour
         shot (brix-gui-test-samples (brix-gui-picture-rect bottom-window 640 360) 0.8 5)
         '(0 0 255) "blue in the bottom window"))
      (should (> (brix-gui-test-property top "time-pos" 'float) 0))
      (should (> (brix-gui-test-property bottom "time-pos" 'float) 0))
      ;; One quits by its key, the other goes with its buffer.
      (brix-gui-send-keys '("q") (lambda () (not (buffer-live-p bottom))) 10 "q in the bottom window")
      (should (buffer-live-p top))
      (brix-gui-test-wait-frames top 3)
      (kill-buffer top)
      (should (equal (brix-gui-test-ring-entries) nil))
      (brix-gui-wait (lambda () (<= (brix-gui-thread-count) threads)) 10 "the threads to end"))))

(ert-deftest brix-gui-frames-follow-the-window ()
  "The ring's frame size follows the window's body.
The window is split, made whole again, and its X frame resized."
  (brix-gui-test-with-clean-frame
    (let* ((buffer (brix-gui-test-play brix-gui-test-pattern))
           (window (get-buffer-window buffer)))
      (brix-gui-test-check-fits buffer)
      (let ((sizes (list (brix-gui-shown-frame-size buffer))))
        (dolist (change (list (lambda () (split-window-right))
                              (lambda () (delete-other-windows window))
                              (lambda () (brix-gui-test-set-frame-size '(1000 . 520)))))
          (funcall change)
          (brix-gui-test-check-fits buffer)
          (push (brix-gui-shown-frame-size buffer) sizes))
        ;; Each change gave a new size.
        (setq sizes (nreverse sizes))
        (should (cl-notany #'equal sizes (cdr sizes)))))))

(ert-deftest brix-gui-screenshot ()
  "Save a screenshot of a player buffer playing the test pattern.
The pattern is a file, so that the mode line shows its position and length."
  (brix-gui-test-with-clean-frame
    (brix-gui-test-set-frame-size '(800 . 500))
    (let* ((buffer (brix-gui-test-play (brix-gui-test-clip)))
           (file (expand-file-name "screenshot.png" brix-gui-test-tmp)))
      (brix-gui-test-check-fits buffer)
      ;; Past the first second, with the mode line up to date.
      (brix-gui-wait (lambda () (> (or (brix-gui-test-property buffer "time-pos" 'float) 0) 2.2))
                     15 "two seconds of playing")
      (brix-gui-test-wait-frames buffer 2)
      ;; Without ERT's progress in the mode line.
      (let ((minor-mode-alist (assq-delete-all 'ert--current-run-stats
                                               (copy-sequence minor-mode-alist))))
        (force-mode-line-update t)
        (message nil)
        (redisplay t)
        (brix-gui-save-png file))
      (should (file-exists-p file))
      (let ((copy (getenv "BRIX_GUI_SCREENSHOT")))
        (when (and copy (not (string-empty-p copy)))
          (make-directory (file-name-directory (expand-file-name copy)) t)
          (copy-file file copy t)
          (message "Screenshot saved to %s" copy))))))

;;;; The picture's edges and other windows

(defconst brix-gui-test-right-band
  "av://lavfi:color=c=red:size=640x360:rate=25,drawbox=x=600:y=0:w=40:h=360:color=blue:t=fill"
  "A red picture whose rightmost 40 columns are blue.")

(ert-deftest brix-gui-picture-right-edge ()
  "The picture's right edge reaches the body's: no column is kept blank.
The body of an 800x700 frame is taller than 16:9, so the picture fills
its width; its last columns, blue in the source, are the body's last."
  (brix-gui-test-with-clean-frame
    (brix-gui-test-set-frame-size '(800 . 700))
    (let* ((buffer (brix-gui-test-play brix-gui-test-right-band))
           (window (get-buffer-window buffer)))
      (brix-gui-test-check-fits buffer)
      (brix-gui-test-wait-frames buffer 2)
      (pcase-let* ((shot (brix-gui-screenshot))
                   (`(,bl ,_ ,bw ,_) (brix-gui-body-rect window))
                   (`(,pl ,pt ,pw ,ph) (brix-gui-picture-rect window 640 360))
                   (ys (list (+ pt (/ ph 4)) (+ pt (/ ph 2)) (+ pt (* 3 (/ ph 4))))))
        (should (equal (list pl pw) (list bl bw)))
        (brix-gui-test-check-colour
         shot (cl-loop for dx in '(1 2 3 5 8 10 13 20) append
                       (mapcar (lambda (y) (list (- (+ bl bw) dx) y)) ys))
         '(0 0 255) "the body's rightmost columns")
        (brix-gui-test-check-colour
         shot (cl-loop for dx in '(0 1 2 10) append
                       (mapcar (lambda (y) (list (+ bl dx) y)) ys))
         '(255 0 0) "the body's leftmost columns")))))

(ert-deftest brix-gui-one-buffer-two-windows ()
  "A player buffer in two windows of different sizes is centred in both.
The frames are sized for the selected window; the other window shows
them with its own margins."
  (brix-gui-test-with-clean-frame
    (let* ((small (selected-window))
           (large (split-window small 300 'right t))
           (buffer (brix-gui-test-play brix-gui-test-red)))
      (should (eq (window-buffer small) buffer))
      (set-window-buffer large buffer)
      (brix-gui-test-check-fits buffer)
      (brix-gui-test-wait-frames buffer 3)
      (pcase-let* ((shot (brix-gui-screenshot))
                   (`(,fw . ,fh) (buffer-local-value 'brix-video-mpv--frame-size buffer))
                   (`(,bl ,bt ,bw ,bh) (brix-gui-body-rect large))
                   (pl (+ bl (/ (- bw fw) 2))) (pt (+ bt (/ (- bh fh) 2))))
        ;; The large window's body is wider than the picture by far.
        (should (> (- bw fw) 100))
        (brix-gui-test-check-colour
         shot (brix-gui-test-samples (list pl pt fw fh) 0.9 5) '(255 0 0)
         "the picture centred in the other window")
        (brix-gui-test-check-not-colour
         shot (list (list (+ bl 10) (+ pt (/ fh 2))) (list (- pl 10) (+ pt (/ fh 2)))
                    (list (+ pl fw 10) (+ pt (/ fh 2))) (list (+ bl bw -10) (+ pt (/ fh 2)))
                    (list (+ pl (/ fw 2)) (- pt 10)) (list (+ pl (/ fw 2)) (+ pt fh 10)))
         '(255 0 0) "the bars around it")))))

;;;; Pictures that leave the image cache

(defconst brix-gui-test-directory
  (file-name-directory (or load-file-name buffer-file-name default-directory))
  "The folder of this file and of flush-child.el.")

(defun brix-gui-test-tiffs ()
  "Three small TIFF pictures of different colours, made once; their names."
  (let ((dir (expand-file-name "tiffs-320x180" brix-gui-test-tmp)))
    (make-directory dir t)
    (mapcar (lambda (colour)
              (let ((file (expand-file-name (concat colour ".tif") dir)))
                (unless (file-exists-p file)
                  (unless (eq 0 (call-process "ffmpeg" nil nil nil "-nostdin" "-loglevel" "error"
                                              "-y" "-f" "lavfi" "-i"
                                              (format "color=c=%s:size=320x180" colour)
                                              "-frames:v" "1" "-pix_fmt" "rgb24" file))
                    (error "ffmpeg could not make %s" file)))
                file))
            '("red" "green" "blue"))))

(defun brix-gui-test-raise-child (mode seconds &optional hide)
  "Run flush-child.el in MODE for SECONDS while its two frames are raised in turn.
Every 30 ms one of the child's two overlapping frames is raised, so that
the child handles Expose events between the pictures it shows.  Return
\(STATUS RAISE-PAIRS OUTPUT), STATUS being the child's exit status, or
a string naming the signal that ended it.  With HIDE non-nil, the first
frame is also unmapped and mapped again each time, as a window manager
hides and restores a frame."
  (let* ((ids (make-temp-name (expand-file-name "flush-ids-" brix-gui-test-tmp)))
         (out (generate-new-buffer " *flush-child*"))
         (raises (generate-new-buffer " *raises*"))
         (process-environment
          (append (list (concat "BRIX_FLUSH_MODE=" mode)
                        (concat "BRIX_FLUSH_IDS=" ids)
                        (format "BRIX_FLUSH_SECONDS=%s" seconds)
                        (concat "BRIX_FLUSH_TIFFS=" (mapconcat #'identity (brix-gui-test-tiffs) ":")))
                  process-environment))
         (child (make-process :name "flush-child" :buffer out :connection-type 'pipe
                              :command (list (getenv "BRIX_GUI_EMACS") "-Q"
                                             "-l" (expand-file-name "flush-child.el"
                                                                    brix-gui-test-directory))))
         (raiser nil))
    (unwind-protect
        (progn
          (brix-gui-wait (lambda () (or (file-exists-p ids) (not (process-live-p child))))
                         60 "the child's frames")
          (when (file-exists-p ids)
            (pcase-let ((`(,a ,b) (split-string (with-temp-buffer
                                                  (insert-file-contents ids)
                                                  (buffer-string)))))
              (setq raiser (make-process
                            :name "raiser" :buffer raises :connection-type 'pipe
                            :command (list "bash" "-c"
                                           (if hide
                                               ;; As a window manager hides and restores it.
                                               "while :; do xdotool windowraise $1; sleep 0.03; xdotool windowunmap $0; sleep 0.05; xdotool windowmap $0; sleep 0.03; echo; done"
                                             "while :; do xdotool windowraise $0; sleep 0.03; xdotool windowraise $1; sleep 0.03; echo; done")
                                           a b)))))
          (brix-gui-wait (lambda () (not (process-live-p child))) (+ seconds 60)
                         "the child to finish")
          (list (if (eq (process-status child) 'signal)
                    (format "signal %d" (process-exit-status child))
                  (process-exit-status child))
                (with-current-buffer raises (count-lines (point-min) (point-max)))
                (with-current-buffer out
                  (let ((text (buffer-string)))
                    (substring text (max 0 (- (length text) 2000)))))))
      (when (process-live-p child) (delete-process child))
      (when (and raiser (process-live-p raiser)) (delete-process raiser))
      (ignore-errors (delete-file ids))
      (kill-buffer out)
      (kill-buffer raises))))

(ert-deftest brix-gui-expose-after-replaced-pictures ()
  "Frames raised in turn over a player's pictures do not crash Emacs.
Emacs draws an exposed area from what it drew last; a replaced picture
that left the image cache before a redisplay drew its successor in every
frame made it draw an image that no longer exists.  Both with a player
of the module and with pictures shown by Lisp alone, a child Emacs shows
one player buffer in two overlapping frames, raised in turn every 30 ms,
and must live to its end, also while its first frame
is hidden and restored from outside Emacs again and again (a hidden
frame draws what it drew last when it is restored)."
  (let ((results
         (mapcar (lambda (run)
                   (pcase-let ((`(,status ,pairs ,output)
                                (brix-gui-test-raise-child (car run) 8 (cdr run))))
                     (list (car run) (cdr run)
                           (if (eql status 0) 0 (list status (substring output (max 0 (- (length output) 300)))))
                           ;; The frames were raised often enough to matter.
                           (> pairs 10))))
                 '(("module") ("lisp") ("module" . hide) ("lisp" . hide)))))
    (message "Child Emacs statuses: %S"
             (mapcar (lambda (r) (list (car r) (cadr r)
                                       (if (consp (nth 2 r)) (car (nth 2 r)) (nth 2 r))))
                     results))
    (should (equal results '(("module" nil 0 t) ("lisp" nil 0 t) ("module" hide 0 t) ("lisp" hide 0 t))))))

;;;; Running

(defun brix-gui-test-run ()
  "Set up, run this suite and exit Emacs with its status."
  (brix-gui-log-to-stderr)
  (message "Emacs %s from %s%s on %s" emacs-version invocation-directory invocation-name
           (getenv "DISPLAY"))
  (brix-gui-test-setup)
  (brix-gui-run-tests-and-exit))

(brix-gui-run-at-startup #'brix-gui-test-run)

;;; player-gui-tests.el ends here
