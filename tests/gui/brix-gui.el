;;; brix-gui.el --- helpers for driving a graphical Emacs under Xvfb  -*- lexical-binding: t -*-

;; Used by the graphical tests and the player benchmark, in a graphical Emacs
;; started by tests/gui/run-gui.sh.  Waiting on conditions with deadlines,
;; real X key events (xdotool) run by Emacs's own command loop, screenshots
;; of the X screen read back as pixels, the image a buffer shows and the size
;; of its file, the threads of this process, and a clean exit with a status.

;;; Code:

(require 'cl-lib)

(defvar brix-gui-verbose t
  "Non-nil: copy messages to standard error, where the test log sees them.")

(defun brix-gui--echo-message (format-string &rest args)
  "Copy a message made from FORMAT-STRING and ARGS to standard error."
  (when (and brix-gui-verbose format-string)
    (princ (concat (apply #'format-message format-string args) "\n")
           #'external-debugging-output)))

(defun brix-gui-log-to-stderr ()
  "Copy every message to standard error from now on."
  (advice-add 'message :before #'brix-gui--echo-message))

(defun brix-gui-exit (status)
  "Leave Emacs with exit STATUS, whatever buffers or processes remain."
  (let ((kill-emacs-query-functions nil)
        (confirm-kill-processes nil))
    (dolist (p (process-list)) (set-process-query-on-exit-flag p nil))
    (kill-emacs status)))

(defun brix-gui-run-at-startup (fn)
  "Call FN once Emacs has shown its first frame and entered its command loop.
An error leaves Emacs with status 2."
  (add-hook 'emacs-startup-hook
            (lambda ()
              (run-with-timer
               0.2 nil
               (lambda ()
                 ;; `debug' lets a test runner's debugger see errors first.
                 (condition-case err
                     (funcall fn)
                   ((debug error) (message "brix-gui: %S" err) (brix-gui-exit 2))))))))

(defun brix-gui-use-package (&rest features)
  "Load the package of $BRIX_GUI_LISP and FEATURES of it, for the tests.
Players use the freshly built module, software frames and no sound
device."
  (add-to-list 'load-path (getenv "BRIX_GUI_LISP"))
  (require 'brix-video-mpv)
  (mapc #'require features)
  (setq brix-video-mpv-module-file (getenv "BRIX_TEST_MODULE")
        brix-video-mpv-mpv-options '(("ao" . "null"))
        brix-video-mpv-display 'software))

(defun brix-gui-run-tests-and-exit ()
  "Run the tests that $BRIX_GUI_SELECTOR names (all by default), then leave.
Emacs exits with 0 when every test did as expected, else 1."
  (let* ((selector (let ((re (getenv "BRIX_GUI_SELECTOR")))
                     (if (and re (not (string-empty-p re))) re t)))
         (stats (ert-run-tests-batch selector)))
    (brix-gui-exit (if (zerop (ert-stats-completed-unexpected stats)) 0 1))))

;;;; Waiting

(defun brix-gui-pump (seconds)
  "Let timers, processes and redisplay run for about SECONDS."
  (accept-process-output nil seconds)
  (redisplay))

(defun brix-gui-wait (pred seconds what)
  "Call PRED until it answers non-nil, for at most SECONDS; return its answer.
Timers and redisplay run meanwhile.  Signal an error naming WHAT on timeout."
  (let ((deadline (+ (float-time) seconds))
        value)
    (while (not (setq value (funcall pred)))
      (when (> (float-time) deadline)
        (error "Timed out after %s s waiting for %s" seconds what))
      (brix-gui-pump 0.02))
    value))

;;;; X key events

(defun brix-gui-focus (&optional frame)
  "Give FRAME (default the selected one) the X keyboard focus and the pointer."
  (let* ((frame (or frame (selected-frame)))
         (wid (frame-parameter frame 'outer-window-id)))
    (x-focus-frame frame)
    (call-process "xdotool" nil nil nil "mousemove" "--window" wid "20" "20")
    (call-process "xdotool" nil nil nil "windowfocus" "--sync" wid)))

(defun brix-gui-run-until (pred seconds)
  "Run Emacs's command loop until PRED answers non-nil or SECONDS pass.
The loop is a recursive edit, so X events sent before are read and run
as a person's would be.  Return PRED's last value."
  (let ((deadline (+ (float-time) seconds)) (done nil) (timer nil))
    (unwind-protect
        (progn
          (setq timer
                (run-with-timer
                 0.02 0.02
                 (lambda ()
                   (when (or (setq done (ignore-errors (funcall pred)))
                             (> (float-time) deadline))
                     (cancel-timer timer)
                     (exit-recursive-edit)))))
          (recursive-edit))
      (when timer (cancel-timer timer)))
    done))

(defun brix-gui-send-keys (keys &optional pred seconds what)
  "Send KEYS (xdotool key names) as X key events and let Emacs run them.
Emacs's command loop runs (in a recursive edit) until PRED answers
non-nil, for at most SECONDS (default 10); without PRED, until the keys
were read.  Signal an error naming WHAT when the time runs out."
  (let* ((count 0)
         (want (length keys))
         (counter (lambda () (cl-incf count)))
         (pred (or pred (lambda () (>= count want))))
         (done nil))
    (brix-gui-focus)
    (add-hook 'pre-command-hook counter)
    (unwind-protect
        (progn
          (apply #'call-process "xdotool" nil nil nil "key" "--delay" "20" keys)
          (setq done (brix-gui-run-until pred (or seconds 10))))
      (remove-hook 'pre-command-hook counter))
    (unless done
      (error "Timed out after %s s waiting for %s after keys %S"
             (or seconds 10) (or what "the keys to run") keys))
    done))

;;;; Screenshots

(defun brix-gui-screenshot (&optional window-id)
  "Capture the X screen (or the X window WINDOW-ID) and return it.
The result is (WIDTH HEIGHT . PIXELS), PIXELS a unibyte string of RGB
bytes, rows top to bottom."
  (let ((file (make-temp-file "brix-gui-shot" nil ".ppm")))
    (unwind-protect
        (progn
          (unless (eq 0 (call-process "import" nil nil nil "-window"
                                      (or window-id "root") "-depth" "8"
                                      (concat "ppm:" file)))
            (error "ImageMagick's import could not capture the screen"))
          (with-temp-buffer
            (set-buffer-multibyte nil)
            (insert-file-contents-literally file)
            (goto-char (point-min))
            (unless (looking-at "P6\\s-+\\([0-9]+\\)\\s-+\\([0-9]+\\)\\s-+255\\s-")
              (error "Unexpected screenshot header"))
            (let ((w (string-to-number (match-string 1)))
                  (h (string-to-number (match-string 2))))
              (cons w (cons h (buffer-substring-no-properties
                               (match-end 0) (point-max)))))))
      (delete-file file))))

(defun brix-gui-pixel (shot x y)
  "The (R G B) of SHOT at X, Y."
  (let* ((w (car shot)) (bytes (cddr shot))
         (i (* 3 (+ x (* y w)))))
    (list (aref bytes i) (aref bytes (+ i 1)) (aref bytes (+ i 2)))))

(defun brix-gui-colour-near-p (rgb want tolerance)
  "Non-nil when each channel of RGB is within TOLERANCE of WANT's."
  (cl-every (lambda (a b) (<= (abs (- a b)) tolerance)) rgb want))

(defun brix-gui-save-png (file &optional window-id)
  "Save the X window WINDOW-ID (default the selected frame's) as PNG FILE.
The file has a palette of 256 colours, which keeps it small."
  (let ((wid (or window-id (frame-parameter nil 'outer-window-id))))
    (make-directory (file-name-directory (expand-file-name file)) t)
    (unless (eq 0 (call-process "import" nil nil nil "-window" wid
                                "-strip" "-dither" "None" "-define" "png:compression-level=9"
                                (concat "png8:" file)))
      (error "ImageMagick's import could not save %s" file))
    file))

;;;; Geometry and what a buffer shows

(defun brix-gui-body-rect (&optional window)
  "WINDOW's body on the X screen as (LEFT TOP WIDTH HEIGHT)."
  (pcase-let ((`(,l ,top ,r ,b) (window-inside-absolute-pixel-edges window)))
    (list l top (- r l) (- b top))))

(defun brix-gui-fit (width height body-width body-height)
  "The size of a WIDTH x HEIGHT picture scaled to fit BODY-WIDTH x BODY-HEIGHT.
The aspect ratio is kept; the result is (W H)."
  (if (>= (* body-width height) (* body-height width))
      (list (max 1 (round (* body-height width) height)) body-height)
    (list body-width (max 1 (round (* body-width height) width)))))

(defun brix-gui-picture-rect (window width height)
  "Where a WIDTH x HEIGHT video fits centred in WINDOW's body: (L T W H)."
  (pcase-let* ((`(,l ,top ,bw ,bh) (brix-gui-body-rect window))
               (`(,pw ,ph) (brix-gui-fit width height bw bh)))
    (list (+ l (/ (- bw pw) 2)) (+ top (/ (- bh ph) 2)) pw ph)))

(defun brix-gui--find-image (prop)
  "The first image descriptor inside the display property PROP, or nil."
  (cond ((and (consp prop) (eq (car prop) 'image)) prop)
        ((stringp prop)
         (let ((pos 0) found)
           (while (and (not found) pos (< pos (length prop)))
             (setq found (brix-gui--find-image (get-text-property pos 'display prop))
                   pos (next-single-property-change pos 'display prop)))
           found))
        ((consp prop) (or (brix-gui--find-image (car prop))
                          (and (listp (cdr prop)) (brix-gui--find-image (cdr prop)))))
        ((vectorp prop) (cl-some #'brix-gui--find-image prop))))

(defun brix-gui-shown-image (buffer)
  "Return the image descriptor BUFFER displays (in a display property), or nil."
  (with-current-buffer buffer
    (or (cl-some (lambda (ov)
                   (or (brix-gui--find-image (overlay-get ov 'display))
                       (brix-gui--find-image (overlay-get ov 'before-string))
                       (brix-gui--find-image (overlay-get ov 'after-string))))
                 (overlays-in (point-min) (point-max)))
        (let ((pos (point-min)) found)
          (while (and (not found) (< pos (point-max)))
            (setq found (brix-gui--find-image (get-text-property pos 'display))
                  pos (next-single-property-change pos 'display nil (point-max))))
          found))))

(defun brix-gui-tiff-size (file)
  "(WIDTH HEIGHT) read from the TIFF FILE's first directory, or nil."
  (with-temp-buffer
    (set-buffer-multibyte nil)
    (ignore-errors (insert-file-contents-literally file nil 0 65536))
    (when (> (buffer-size) 8)
      (let* ((s (buffer-string))
             (le (string-prefix-p "II" s))
             (u16 (lambda (i) (if le (logior (aref s i) (ash (aref s (1+ i)) 8))
                                (logior (ash (aref s i) 8) (aref s (1+ i))))))
             (u32 (lambda (i) (if le (logior (funcall u16 i) (ash (funcall u16 (+ i 2)) 16))
                                (logior (ash (funcall u16 i) 16) (funcall u16 (+ i 2))))))
             (ifd (funcall u32 4))
             w h)
        (when (< (+ ifd 2) (length s))
          (dotimes (k (funcall u16 ifd))
            (let ((e (+ ifd 2 (* 12 k))))
              (when (<= (+ e 12) (length s))
                (let* ((tag (funcall u16 e))
                       (type (funcall u16 (+ e 2)))
                       (val (if (= type 3) (funcall u16 (+ e 8)) (funcall u32 (+ e 8)))))
                  (pcase tag (256 (setq w val)) (257 (setq h val))))))))
        (and w h (list w h))))))

(defun brix-gui-shown-frame-size (buffer)
  "Return the size (W H) of the frame file BUFFER displays, or of its image.
Nil when BUFFER displays no image."
  (let ((image (brix-gui-shown-image buffer)))
    (when image
      (let ((file (plist-get (cdr image) :file)))
        (or (and file (brix-gui-tiff-size file))
            (let ((size (image-size image t)))
              (list (car size) (cdr size))))))))

;;;; The process

(defun brix-gui-thread-count ()
  "Number of threads of this Emacs."
  (length (directory-files (format "/proc/%d/task" (emacs-pid)) nil "\\`[0-9]")))

(defun brix-gui-files-under (dir)
  "Every file and folder under DIR, recursively."
  (when (file-directory-p dir)
    (directory-files-recursively dir "" t)))

(provide 'brix-gui)
;;; brix-gui.el ends here
