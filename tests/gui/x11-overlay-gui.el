;;; x11-overlay-gui.el --- the X11 overlay in a graphical Emacs  -*- lexical-binding: t -*-

;; Run by CTest in a graphical Emacs (emacs-gtk) on a fresh Xvfb, with the
;; module and Debian's libmpv:
;;
;;   emacs -Q --module-assertions -l x11-overlay-gui.el
;;
;; Playing a red test source through an overlay over the body of the
;; selected window, it checks that a screenshot of the screen shows the
;; video there and Emacs's text in the window below, that a click on the
;; video reaches Emacs (it selects the video's window), that text typed with
;; xdotool lands in an Emacs buffer while the video plays, that the package
;; sends its overlay's placement as soon as the frame moves, and that
;; deleting the frame that hosts the overlay while it plays leaves Emacs
;; running.
;; The steps run from timers so that Emacs's command loop handles the input
;; in between.  Results go to standard error; the exit code is the number of
;; failed checks (99 on a time-out or an error).

;;; Code:

(require 'cl-lib)

(defvar brix-gui-failures 0)
(defconst brix-gui-file (or load-file-name buffer-file-name))
(defvar brix-gui-player nil)
(defvar brix-gui-dir (make-temp-file "brix-gui" t))

(defun brix-gui-log (fmt &rest args)
  (princ (concat (apply #'format fmt args) "\n") #'external-debugging-output))

(defun brix-gui-check (name ok &optional detail)
  (brix-gui-log "%s %s%s" (if ok "PASS" "FAIL") name (if detail (format " %S" detail) ""))
  (unless ok (cl-incf brix-gui-failures)))

(defun brix-gui-finish (&optional code)
  (when brix-gui-player
    (brix-video-mpv--native-destroy brix-gui-player)
    (setq brix-gui-player nil))
  (delete-directory brix-gui-dir t)
  (brix-gui-log "%d failed" brix-gui-failures)
  (kill-emacs (or code brix-gui-failures)))

(defmacro brix-gui-step (&rest body)
  "BODY, with any error ending the run."
  `(condition-case err
       (progn ,@body)
     (error (brix-gui-log "ERROR %S" err) (brix-gui-finish 99))))

(defun brix-gui-wait (pred then &optional seconds)
  "Call THEN once PRED is true, polling from timers for at most SECONDS."
  (let ((deadline (+ (float-time) (or seconds 15))))
    (cl-labels ((poll ()
                  (brix-gui-step
                   (cond ((funcall pred) (funcall then))
                         ((> (float-time) deadline) (funcall then 'timeout))
                         (t (run-with-timer 0.1 nil #'poll))))))
      (run-with-timer 0.1 nil #'poll))))

(defun brix-gui-sh (program &rest args)
  (apply #'call-process program nil nil nil args))

(defun brix-gui-screenshot ()
  "The screen as (WIDTH HEIGHT . PIXEL-BYTES), RGB rows top first."
  (let ((file (expand-file-name "screen.ppm" brix-gui-dir)))
    (brix-gui-sh "import" "-window" "root" "-depth" "8" (concat "ppm:" file))
    (with-temp-buffer
      (set-buffer-multibyte nil)
      (insert-file-contents-literally file)
      (goto-char (point-min))
      (let (fields)
        (while (< (length fields) 4)
          (skip-chars-forward " \t\n")
          (if (eq (char-after) ?#)
              (forward-line 1)
            (push (buffer-substring (point) (progn (skip-chars-forward "^ \t\n") (point)))
                  fields)))
        (forward-char 1)
        (setq fields (nreverse fields))
        (cl-assert (equal (car fields) "P6"))
        (cons (string-to-number (nth 1 fields))
              (cons (string-to-number (nth 2 fields))
                    (buffer-substring (point) (point-max))))))))

(defun brix-gui-pixel (shot x y)
  (let ((i (* 3 (+ x (* y (car shot)))))
        (bytes (cddr shot)))
    (list (aref bytes i) (aref bytes (1+ i)) (aref bytes (+ 2 i)))))

(defun brix-gui-red-p (px)
  (and (> (nth 0 px) 200) (< (nth 1 px) 60) (< (nth 2 px) 60)))

(defun brix-gui-video-p (px)
  "PX is the red picture or mpv's black bars."
  (or (brix-gui-red-p px) (< (apply #'+ px) 30)))

(defun brix-gui-body-on-screen (window)
  "WINDOW's body as (LEFT TOP RIGHT BOTTOM) in screen pixels."
  (let ((origin (frame-edges (window-frame window) 'native-edges))
        (body (window-inside-pixel-edges window)))
    (list (+ (nth 0 origin) (nth 0 body)) (+ (nth 1 origin) (nth 1 body))
          (+ (nth 0 origin) (nth 2 body)) (+ (nth 1 origin) (nth 3 body)))))

(defun brix-gui-place (window)
  "Place the player's overlay over WINDOW's body; configure's answer."
  (let ((edges (window-inside-pixel-edges window))
        (frame (window-frame window)))
    (brix-video-mpv--native-gpu-configure
     brix-gui-player nil 0 0 (frame-inner-width frame) (frame-inner-height frame) nil
     (nth 0 edges) (nth 1 edges) (- (nth 2 edges) (nth 0 edges)) (- (nth 3 edges) (nth 1 edges))
     t (frame-parameter frame 'window-id))))

(defvar brix-gui-video-window nil)
(defvar brix-gui-text-window nil)
(defvar brix-gui-typed nil)

(defun brix-gui-start ()
  (brix-gui-step
   (module-load (getenv "BRIX_TEST_MODULE"))
   (set-frame-size (selected-frame) 800 600 t)
   (brix-gui-check "window-system is x" (eq (window-system) 'x))
   (brix-gui-wait
    (lambda () (redisplay t) (frame-visible-p (selected-frame)))
    (lambda (&optional timeout)
      (brix-gui-check "frame visible" (not timeout))
      (brix-gui-check "gpu-available-p" (brix-video-mpv--native-gpu-available-p))
      (setq brix-gui-player (brix-video-mpv--native-create-gpu
                             '(("vo" . "libmpv") ("ao" . "null") ("hwdec" . "no")
                               ("loop-file" . "inf"))))
      (brix-gui-check "create-gpu" brix-gui-player)
      (unless brix-gui-player (brix-gui-finish))
      (delete-other-windows)
      (setq brix-gui-video-window (selected-window))
      (setq brix-gui-text-window (split-window nil -8 'below))
      (set-window-buffer brix-gui-text-window (get-buffer-create "brix typing"))
      (with-current-buffer "brix typing"
        (insert (make-string 6 ?#) "\n" (make-string 6 ?#) "\n"))
      (switch-to-buffer (get-buffer-create "brix video"))
      (brix-video-mpv--native-command
       brix-gui-player '("loadfile" "av://lavfi:color=c=red:size=320x240:rate=25"))
      (redisplay t)
      (brix-gui-check "configure over the selected window's body"
                      (brix-gui-place brix-gui-video-window))
      (let ((start (brix-video-mpv--native-gpu-frame-count brix-gui-player)))
        (brix-gui-wait (lambda () (> (brix-video-mpv--native-gpu-frame-count brix-gui-player)
                                     (+ start 10)))
                       #'brix-gui-look)))))

(defun brix-gui-look (&optional timeout)
  (brix-gui-check "frames drawn" (not timeout))
  (redisplay t)
  (let* ((shot (brix-gui-screenshot))
         (video (brix-gui-body-on-screen brix-gui-video-window))
         (text (brix-gui-body-on-screen brix-gui-text-window))
         (cx (/ (+ (nth 0 video) (nth 2 video)) 2))
         (cy (/ (+ (nth 1 video) (nth 3 video)) 2))
         (reds 0) (dark 0))
    ;; The picture in the middle, letterboxed by mpv (black) to the body's
    ;; corners; the mode line just below is Emacs's again.
    (brix-gui-check "video in the window's body"
                    (and (brix-gui-red-p (brix-gui-pixel shot cx cy))
                         (brix-gui-video-p (brix-gui-pixel shot (nth 0 video) (nth 1 video)))
                         (brix-gui-video-p (brix-gui-pixel shot (1- (nth 2 video)) (1- (nth 3 video))))
                         (not (brix-gui-video-p (brix-gui-pixel shot cx (+ (nth 3 video) 2)))))
                    (list video (brix-gui-pixel shot cx cy)
                          (brix-gui-pixel shot (nth 0 video) (nth 1 video))
                          (brix-gui-pixel shot cx (+ (nth 3 video) 2))))
    ;; The text window below: Emacs's own glyphs (dark on light), no video.
    (cl-loop for y from (nth 1 text) below (nth 3 text) do
             (cl-loop for x from (nth 0 text) below (min (nth 2 text) (+ (nth 0 text) 200)) do
                      (let ((px (brix-gui-pixel shot x y)))
                        (when (brix-gui-red-p px) (cl-incf reds))
                        (when (< (apply #'+ px) 150) (cl-incf dark)))))
    (brix-gui-check "Emacs's text elsewhere" (and (= reds 0) (> dark 20)) (list reds dark)))
  ;; A click on the video reaches Emacs through the overlay.
  (select-window brix-gui-text-window)
  (x-focus-frame (selected-frame))
  (let* ((video (brix-gui-body-on-screen brix-gui-video-window)))
    (brix-gui-sh "xdotool" "mousemove" (number-to-string (+ (nth 0 video) 40))
                 (number-to-string (+ (nth 1 video) 40)) "click" "1"))
  (brix-gui-wait (lambda () (eq (selected-window) brix-gui-video-window))
                 #'brix-gui-type 5))

(defun brix-gui-type (&optional timeout)
  (brix-gui-check "a click on the video selects its window" (not timeout))
  (select-window brix-gui-text-window)
  (with-current-buffer "brix typing" (goto-char (point-max)))
  (x-focus-frame (selected-frame))
  (setq brix-gui-typed (brix-video-mpv--native-gpu-frame-count brix-gui-player))
  (start-process "xdotool" nil "xdotool" "type" "--delay" "30" "typed over video")
  (brix-gui-wait (lambda () (with-current-buffer "brix typing"
                              (save-excursion (goto-char (point-min))
                                              (search-forward "typed over video" nil t))))
                 #'brix-gui-delete 20))

(defvar brix-gui-second-frame nil)

(defun brix-gui-delete (&optional timeout)
  (brix-gui-check "typed text lands in the buffer" (not timeout)
                  (with-current-buffer "brix typing" (buffer-string)))
  (brix-gui-check "while the video plays"
                  (> (brix-video-mpv--native-gpu-frame-count brix-gui-player) brix-gui-typed))
  ;; A second frame hosts the overlay, and goes while it plays.
  (setq brix-gui-second-frame (make-frame '((width . 60) (height . 20))))
  (brix-gui-wait
   (lambda () (redisplay t) (frame-visible-p brix-gui-second-frame))
   (lambda (&optional _timeout)
     (brix-gui-check "moved to the second frame"
                     (brix-gui-place (frame-selected-window brix-gui-second-frame)))
     (let ((start (brix-video-mpv--native-gpu-frame-count brix-gui-player)))
       (brix-gui-wait
        (lambda () (> (brix-video-mpv--native-gpu-frame-count brix-gui-player) (+ start 5)))
        (lambda (&optional _timeout)
          (delete-frame brix-gui-second-frame)
          (let ((after (brix-video-mpv--native-gpu-frame-count brix-gui-player)))
            (brix-gui-wait
             (lambda () (> (brix-video-mpv--native-gpu-frame-count brix-gui-player) (+ after 10)))
             (lambda (&optional timeout)
               (brix-gui-check "frames go on after the host frame went" (not timeout))
               (brix-gui-check "Emacs runs on with its frame"
                               (and (frame-live-p (selected-frame))
                                    (= (length (frame-list)) 1)))
               (brix-gui-check "configure answers nil once the window went"
                               (not (brix-gui-place (selected-window))))
               (brix-gui-package)))))))))))

(defvar brix-gui-package-buffer nil)

(defun brix-gui-package ()
  "The Lisp package's player buffer, with `brix-video-mpv-display' `auto'."
  (brix-video-mpv--native-destroy brix-gui-player)
  (setq brix-gui-player nil)
  (delete-other-windows)
  (add-to-list 'load-path (expand-file-name "../../lisp" (file-name-directory brix-gui-file)))
  (require 'brix-video-mpv)
  (setq brix-video-mpv-display 'auto
        brix-video-mpv-mpv-options '(("hwdec" . "no") ("ao" . "null")))
  (setq brix-gui-package-buffer
        (brix-video-mpv-play "av://lavfi:color=c=red:size=320x240:rate=25"))
  (brix-gui-check "the package chose the overlay"
                  (eq (buffer-local-value 'brix-video-mpv--kind brix-gui-package-buffer) 'overlay))
  (let ((player (buffer-local-value 'brix-video-mpv-player brix-gui-package-buffer)))
    (brix-gui-wait
     (lambda () (> (brix-video-mpv--native-gpu-frame-count player) 10))
     (lambda (&optional timeout)
       (brix-gui-check "the package's overlay draws" (not timeout))
       (redisplay t)
       (let* ((shot (brix-gui-screenshot))
              (body (brix-gui-body-on-screen (get-buffer-window brix-gui-package-buffer)))
              (px (brix-gui-pixel shot (/ (+ (nth 0 body) (nth 2 body)) 2)
                                  (/ (+ (nth 1 body) (nth 3 body)) 2))))
         (brix-gui-check "the package's video in its window" (brix-gui-red-p px) (list body px)))
       (brix-gui-package-frame-moved)))))

(defun brix-gui-package-frame-moved ()
  "Moving the frame sends the new placement at once, not at the next check."
  (let ((buffer brix-gui-package-buffer)
        (frame (selected-frame))
        (interval brix-video-mpv-check-interval))
    ;; A check an hour away: only the frame's move can send the placement.
    (setq brix-video-mpv-check-interval 3600)
    (brix-gui-wait
     (lambda () (eql (buffer-local-value 'brix-video-mpv--timer-interval buffer) 3600))
     (lambda (&optional timeout)
       (brix-gui-check "the player's check is an hour away" (not timeout))
       (let ((before (buffer-local-value 'brix-video-mpv--placement buffer))
             (pos (frame-position frame)))
         ;; Moved from outside, as by a window manager: Emacs's own
         ;; `set-frame-position' runs no `move-frame-functions'.
         (brix-gui-sh "xdotool" "windowmove" (frame-parameter frame 'outer-window-id)
                      (number-to-string (+ (car pos) 37)) (number-to-string (+ (cdr pos) 23)))
         (brix-gui-wait
          (lambda ()
            (let ((now (buffer-local-value 'brix-video-mpv--placement buffer)))
              (and now (not (equal now before))
                   (equal now (with-current-buffer buffer
                                (brix-video-mpv--overlay-arguments
                                 (get-buffer-window buffer)))))))
          (lambda (&optional timeout)
            (brix-gui-check "moving the frame sends the placement at once" (not timeout)
                            (list before (frame-position frame)
                                  (buffer-local-value 'brix-video-mpv--placement buffer)))
            (setq brix-video-mpv-check-interval interval)
            (with-current-buffer buffer (brix-video-mpv--schedule))
            (brix-gui-package-frame-deleted))
          5))))))

(defun brix-gui-package-frame-deleted ()
  "The package's buffer moves to a second frame, which is then deleted."
  (let ((first (buffer-local-value 'brix-video-mpv-player brix-gui-package-buffer))
        (main (selected-window)))
    (switch-to-buffer "*scratch*")
    (setq brix-gui-second-frame (make-frame '((width . 60) (height . 20))))
    (set-window-buffer (frame-selected-window brix-gui-second-frame) brix-gui-package-buffer)
    (let ((start (brix-video-mpv--native-gpu-frame-count first)))
      (brix-gui-wait
       (lambda () (> (brix-video-mpv--native-gpu-frame-count first) (+ start 10)))
       (lambda (&optional timeout)
         (brix-gui-check "the package's overlay follows its buffer to another frame"
                         (not timeout))
         (delete-frame brix-gui-second-frame)
         (set-window-buffer main brix-gui-package-buffer)
         (select-window main)
         (brix-gui-wait
          (lambda ()
            (let ((now (buffer-local-value 'brix-video-mpv-player brix-gui-package-buffer)))
              (and now (not (eq now first))
                   (> (brix-video-mpv--native-gpu-frame-count now) 10))))
          (lambda (&optional timeout)
            (brix-gui-check "after its frame went, the buffer plays on in the one left"
                            (not timeout))
            (redisplay t)
            (let* ((shot (brix-gui-screenshot))
                   (body (brix-gui-body-on-screen main))
                   (px (brix-gui-pixel shot (/ (+ (nth 0 body) (nth 2 body)) 2)
                                       (/ (+ (nth 1 body) (nth 3 body)) 2))))
              (brix-gui-check "the new overlay shows the video" (brix-gui-red-p px)
                              (list body px)))
            (kill-buffer brix-gui-package-buffer)
            (brix-gui-finish))))))))

(unless (and (executable-find "xdotool") (executable-find "import"))
  (brix-gui-log "SKIP: needs xdotool and ImageMagick's import")
  (kill-emacs 77))

(run-with-timer 60 nil (lambda () (brix-gui-log "TIMEOUT") (brix-gui-finish 99)))
(add-hook 'emacs-startup-hook (lambda () (run-with-timer 0.2 nil #'brix-gui-start)))

;;; x11-overlay-gui.el ends here
