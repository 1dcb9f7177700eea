;;; brix-test.el --- shared helpers of the module's ERT suites  -*- lexical-binding: t -*-

;; Loads the freshly built module (named by $BRIX_TEST_MODULE) and offers the
;; helpers every suite uses: waiting on a condition with a deadline, running
;; forms in a child Emacs (for what one process can only do once, such as
;; loading libmpv, or what could crash it), and scratch files.

;;; Code:

(require 'ert)
(require 'cl-lib)

(defconst brix-test-module (getenv "BRIX_TEST_MODULE"))
(defconst brix-test-module-nosys (getenv "BRIX_TEST_MODULE_NOSYS"))
(defconst brix-test-standin (getenv "BRIX_TEST_STANDIN"))
(defconst brix-test-standin-noswap (getenv "BRIX_TEST_STANDIN_NOSWAP"))
(defconst brix-test-standin-noobserve (getenv "BRIX_TEST_STANDIN_NOOBSERVE")
  "The stand-in without mpv_observe_property and mpv_set_wakeup_callback.")
(defconst brix-test-emacs (or (getenv "BRIX_TEST_EMACS") "emacs"))
(defconst brix-test-tmp
  (file-name-as-directory (or (getenv "BRIX_TEST_TMP") temporary-file-directory)))

(unless (and brix-test-module (file-exists-p brix-test-module))
  (error "BRIX_TEST_MODULE must name the built module"))
(module-load brix-test-module)

(defmacro brix-test-with-native-player (var &rest body)
  "Bind VAR to a fresh player of the module for BODY; destroy it afterwards."
  (declare (indent 1) (debug t))
  `(let ((,var (brix-video-mpv--native-create)))
     (should (eq (type-of ,var) 'user-ptr))
     (unwind-protect (progn ,@body)
       (brix-video-mpv--native-destroy ,var))))

(defmacro brix-test--with-played-buffer (var source &rest body)
  "Play SOURCE in a player buffer bound to VAR, run BODY in it, kill it.
SOURCE may also be a list (SOURCE START) of `brix-video-mpv-play's
arguments.  The caller binds the package's options."
  (declare (indent 2) (debug t))
  `(let ((,var (save-current-buffer
                 (apply #'brix-video-mpv-play (ensure-list ,source)))))
     (unwind-protect
         (with-current-buffer ,var ,@body)
       (when (buffer-live-p ,var) (kill-buffer ,var)))))

(defconst brix-test-standin-video
  '(("width" . "640") ("height" . "360") ("container-fps" . "25"))
  "Options that make the stand-in report a 640x360 video at 25 frames a second.")

(defmacro brix-test-with-standin-buffer (var source &rest body)
  "Play SOURCE with the stand-in in a player buffer bound to VAR; run BODY in it.
The buffer is killed afterwards.  SOURCE may be a list (SOURCE START).
Frames are software ones; the video is `brix-test-standin-video' unless
the test binds `brix-video-mpv-mpv-options' itself."
  (declare (indent 2) (debug t))
  `(let ((brix-video-mpv-display 'software)
         (brix-video-mpv-mpv-options
          (or brix-video-mpv-mpv-options brix-test-standin-video)))
     (brix-test--with-played-buffer ,var ,source ,@body)))

(defmacro brix-test-with-real-buffer (var source &rest body)
  "Play SOURCE in a player buffer bound to VAR, run BODY in it, kill it.
For suites against a real libmpv in batch Emacs: software frames, no
sound device, and Emacs made to believe it shows images (batch Emacs
shows none), with `image-flush' stubbed out.  SOURCE may be a list
\(SOURCE START)."
  (declare (indent 2) (debug t))
  `(cl-letf (((symbol-function 'display-images-p) (lambda (&rest _) t))
             ((symbol-function 'image-flush) #'ignore))
     (let ((brix-video-mpv-display 'software)
           (brix-video-mpv-mpv-options '(("ao" . "null"))))
       (brix-test--with-played-buffer ,var ,source ,@body))))

(defun brix-test-under-valgrind-p ()
  "Non-nil when this Emacs runs under valgrind.
Debian's libmpv pulls in libhwy, whose start-up uses instructions valgrind
does not know on newer processors: tests that load Debian's libmpv cannot
run there."
  (string-match-p "vgpreload" (or (getenv "LD_PRELOAD") "")))

(defun brix-test-use-polling-standin ()
  "Make this process load the stand-in that cannot observe nor wake Lisp.
Its players are fed by timers that read properties and poll events: the
package's way with such a libmpv.  Call before the first player."
  (when (and brix-test-standin-noobserve (file-exists-p brix-test-standin-noobserve))
    ;; Loaded once, libmpv stays for the life of the process.
    (brix-video-mpv--native-available-p brix-test-standin-noobserve)))

(defmacro brix-test-wait-until (form &optional timeout)
  "Evaluate FORM until it is non-nil, for at most TIMEOUT seconds (default 10).
Return FORM's last value."
  (let ((deadline (make-symbol "deadline"))
        (value (make-symbol "value")))
    `(let ((,deadline (+ (float-time) (or ,timeout 10)))
           (,value nil))
       (while (and (not (setq ,value ,form))
                   (< (float-time) ,deadline))
         (sleep-for 0.01))
       ,value)))

(defun brix-test-make-dir (name)
  "A fresh empty scratch directory NAME under the test tree; return its name."
  (let ((dir (file-name-as-directory (expand-file-name name brix-test-tmp))))
    (when (file-directory-p dir) (delete-directory dir t))
    (make-directory dir t)
    dir))

(defun brix-test-child (forms &optional env module)
  "Run FORMS in a child `emacs --batch' that loaded MODULE (default the module).
ENV is a list of \"NAME=VALUE\" strings added to the child's environment (a
bare \"NAME\" removes the variable).  The child prints the value of the last
form with `prin1'.  Return (EXIT-CODE . VALUE) where VALUE is read back from
what the child printed, or the raw output when it does not read."
  (let ((process-environment (append env process-environment))
        (script (format "(progn (module-load %S) (prin1 (progn %s)))"
                        (or module brix-test-module)
                        (mapconcat #'prin1-to-string forms " "))))
    (with-temp-buffer
      (let* ((code (call-process brix-test-emacs nil '(t nil) nil
                                 "--batch" "-Q" "--module-assertions"
                                 "--eval" script))
             (out (buffer-string)))
        (cons code (condition-case nil (car (read-from-string out)) (error out)))))))

(defun brix-test-file-bytes (file)
  "The contents of FILE as a unibyte string."
  (with-temp-buffer
    (set-buffer-multibyte nil)
    (insert-file-contents-literally file)
    (buffer-string)))

(provide 'brix-test)
;;; brix-test.el ends here
