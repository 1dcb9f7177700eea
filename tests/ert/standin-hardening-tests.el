;;; standin-hardening-tests.el --- hostile callers and odd text, against the stand-in  -*- lexical-binding: t -*-

;; A player destroyed by Lisp that runs inside one of its own calls, arguments
;; that fail to convert, text from libmpv that is not UTF-8, ring files at
;; exit, and the frame ring's less travelled paths.  The stand-in counts calls
;; that name a NULL handle and handles destroyed before their render contexts,
;; so misuse shows even where it would not crash.

;;; Code:

(require 'brix-test)

(defun brix-hd-int (player name)
  (brix-video-mpv--native-get-property player name 'int))

(defun brix-hd-global (name)
  "The stand-in's process-wide count NAME, read through a probe player."
  (let ((probe (brix-video-mpv--native-create)))
    (prog1 (brix-hd-int probe name)
      (brix-video-mpv--native-destroy probe))))

(defun brix-hd-misuse ()
  "The stand-in's counts of NULL-handle calls and of handles destroyed first."
  (list (brix-hd-global "standin-null-handle-calls")
        (brix-hd-global "standin-destroy-with-live-contexts")))

(defun brix-hd-command (player &rest words)
  (should (eql 0 (brix-video-mpv--native-command player words))))

(defun brix-hd-take (player &optional timeout)
  "The next take of PLAYER that is not nil, within TIMEOUT seconds."
  (let (tk)
    (brix-test-wait-until (setq tk (brix-video-mpv--native-async-take player)) timeout)
    tk))

(defun brix-hd-size (file)
  (file-attribute-size (file-attributes file)))

(defun brix-hd-bytes (&rest bytes)
  (apply #'unibyte-string bytes))

;;;; A player destroyed while one of its calls runs

(defconst brix-hd-reentry-forms
  '(;; Advice on a primitive needs no native trampoline for calls through
    ;; `funcall' (and Emacs 28's trampoline for `list' recurses forever).
    (setq comp-enable-subr-trampolines nil)
    (setq native-comp-enable-subr-trampolines nil)
    (defvar brix-hd-victim nil)
    (defvar brix-hd-armed nil)
    (defun brix-hd-destroy-victim (&rest _)
      (when brix-hd-armed
        (setq brix-hd-armed nil)
        (brix-video-mpv--native-destroy brix-hd-victim)))
    (defun brix-hd-reenter (advised setup call)
      "Call CALL on a new player, destroying it at the first call of ADVISED."
      (let ((p (brix-video-mpv--native-create)))
        (funcall setup p)
        (setq brix-hd-victim p)
        (advice-add advised :before #'brix-hd-destroy-victim)
        (unwind-protect
            (progn
              (setq brix-hd-armed t)
              (let ((answer (funcall call p)))
                ;; The answer, and whether the destroy did happen inside.
                (list answer (not brix-hd-armed))))
          (setq brix-hd-armed nil)
          (advice-remove advised #'brix-hd-destroy-victim)
          (brix-video-mpv--native-destroy p)))))
  "Helpers of the child Emacs: advice on a function the module calls through
`funcall' destroys the player the first time it runs.")

(ert-deftest brix-hd-destroy-inside-a-call ()
  "Lisp run by the module (here advice; a finalizer run by a garbage
collection is the same) destroys the player in the middle of the call: the
call answers as for a destroyed player and hands libmpv no NULL handle."
  (let* ((latin '(?t #xe9 ?t #xe9))
         (odd '(?d #xe9 ?j #xe0 ?\s ?v ?u ?\r ?\n #xff))
         (rows
          `((command-length length ignore
                            (lambda (p) (brix-video-mpv--native-command p '("stop"))))
            (command-car car ignore
                         (lambda (p) (brix-video-mpv--native-command p '("seek" "1"))))
            (command-cdr cdr ignore
                         (lambda (p) (brix-video-mpv--native-command p '("seek" "1" "absolute"))))
            (poll-cons cons
                       (lambda (p) (brix-video-mpv--native-command p '("standin-queue-events" "6" "5")))
                       brix-video-mpv--native-poll-events)
            (poll-list list
                       (lambda (p) (brix-video-mpv--native-command p '("standin-queue-events" "8" "5")))
                       brix-video-mpv--native-poll-events)
            (poll-error-text decode-coding-string
                             (lambda (p)
                               (brix-video-mpv--native-command p '("standin-queue-event" "7" "4" "-998"))
                               (brix-video-mpv--native-command p '("standin-queue-events" "6" "3")))
                             brix-video-mpv--native-poll-events)
            (get-node cons ignore
                      (lambda (p) (brix-video-mpv--native-get-property p "standin-node/map")))
            ;; Bytes that are not UTF-8 are made in the child: they would not
            ;; pass its command line unchanged.
            (get-text decode-coding-string
                      (lambda (p) (brix-video-mpv--native-set-property p "title" (unibyte-string ,@latin)))
                      (lambda (p) (equal (encode-coding-string
                                          (brix-video-mpv--native-get-property p "title" 'string)
                                          'utf-8-unix)
                                         (unibyte-string ,@latin))))
            (command-error-text decode-coding-string ignore
                                (lambda (p)
                                  (let ((a (brix-video-mpv--native-command p '("standin-error" "-998"))))
                                    (list (car a) (equal (encode-coding-string (cdr a) 'utf-8-unix)
                                                         (unibyte-string ,@odd))))))))
         (child (brix-test-child
                 (append brix-hd-reentry-forms
                         `((list (mapcar (lambda (row) (cons (car row) (apply #'brix-hd-reenter (cdr row))))
                                         ',rows)
                                 (let ((probe (brix-video-mpv--native-create)))
                                   (prog1 (list (brix-video-mpv--native-get-property
                                                 probe "standin-null-handle-calls" 'int)
                                                (brix-video-mpv--native-get-property
                                                 probe "standin-destroy-with-live-contexts" 'int))
                                     (brix-video-mpv--native-destroy probe))))))
                 (list (concat "BRIX_VIDEO_MPV_LIBRARY=" brix-test-standin))))
         (destroyed '(-3 . "uninitialized")))
    (should (eql (car child) 0))
    (pcase-let ((`(,answers ,misuse) (cdr child)))
      (dolist (expect
               `((command-length ,destroyed t)
                 (command-car ,destroyed t)
                 (command-cdr ,destroyed t)
                 (poll-cons nil t)
                 (poll-list nil t)
                 (poll-error-text nil t)
                 ;; The node is the module's own copy: it converts whole.
                 (get-node (("first" . 1) ("second" . "2") ("third" . 3.5)) t)
                 ;; Destroyed after libmpv answered: the answer stands.
                 (get-text t t)
                 (command-error-text (-998 t) t)))
        (ert-info ((format "%S" (car expect)))
          (should (equal (assq (car expect) answers) expect))))
      (should (equal misuse '(0 0))))))

;;;; Arguments that fail to convert

(defun brix-hd-state (p file)
  "What the stand-in and the disk saw of P: commands, the last property set,
renders, and whether FILE exists."
  (list (brix-hd-int p "standin-command-calls")
        (brix-video-mpv--native-get-property p "standin-last-set")
        (brix-hd-int p "standin-render-calls")
        (file-exists-p file)))

(ert-deftest brix-hd-failed-arguments-change-nothing ()
  "An argument that signals ends the call with that error: libmpv is not
called and nothing changes."
  (let* ((dir (brix-test-make-dir "hd-args"))
         (file (expand-file-name "f.tif" dir)))
    (brix-test-with-native-player p
      (should (eq t (brix-video-mpv--native-set-property p "volume" 50)))
      (pcase-dolist (`(,name ,err . ,args)
                     `((set-property overflow-error "volume" ,(expt 2 70))
                       (set-property overflow-error "volume" ,(- (expt 2 70)))
                       (set-property wrong-type-argument 42 1)
                       (command wrong-type-argument ("set" "volume" 5))
                       (command wrong-type-argument ("stop" . "x"))
                       (get-property wrong-type-argument 42)
                       (render-tiff overflow-error ,(expt 2 70) 8)
                       (render-ppm wrong-type-argument 8 1.5)
                       (render-raw overflow-error ,(expt 2 70) 8 gray)
                       (render-tiff-file overflow-error ,file 8 ,(expt 2 70))
                       (render-tiff-file wrong-type-argument ,file 8.0 8)
                       (frame-ready-p wrong-type-argument)))
        (ert-info ((format "%S %S" name args))
          (let ((before (brix-hd-state p file))
                (fn (intern (format "brix-video-mpv--native-%s" name))))
            (if (eq name 'frame-ready-p)
                (should-error (funcall fn 42) :type err)
              (should-error (apply fn p args) :type err))
            (should (equal (brix-hd-state p file) before)))))
      (should (equal (brix-hd-int p "volume") 50)))))

(ert-deftest brix-hd-failed-options-make-no-handle ()
  "An options alist with a value that is no string signals before any mpv
handle is made."
  (let ((before (brix-hd-global "standin-create-calls")))
    (should-error (brix-video-mpv--native-create '(("ao" . "null") ("vo" . 1)))
                  :type 'wrong-type-argument)
    ;; Only the probe reading the count made a handle.
    (should (= (brix-hd-global "standin-create-calls") (1+ before)))))

(ert-deftest brix-hd-async-start-with-a-bad-rate-starts-nothing ()
  "A rate that is no integer signals and starts no worker; a later start
answers t and uses its own prefix and size."
  (let* ((dir (brix-test-make-dir "hd-rate"))
         (a (expand-file-name "a" dir))
         (b (expand-file-name "b" dir)))
    (brix-test-with-native-player p
      (should-error (brix-video-mpv--native-async-start p a 32 24 2.5)
                    :type 'wrong-type-argument)
      (should-error (brix-video-mpv--native-async-start p a 32 (expt 2 70))
                    :type 'overflow-error)
      ;; No worker: resize and take refuse, the frame functions still work.
      (should-not (brix-video-mpv--native-async-resize p 8 8))
      (should-not (brix-video-mpv--native-async-take p))
      (should (stringp (brix-video-mpv--native-render-ppm p 4 4)))
      (should (eq t (brix-video-mpv--native-async-start p b 16 8)))
      (brix-hd-command p "standin-update" "1")
      (should (equal (brix-hd-take p) (list 0 (concat b "-0.tif") 1)))
      (should (= (brix-hd-size (concat b "-0.tif")) (+ 128 (* 16 8 3))))
      ;; A resize that signals keeps the size.
      (should-error (brix-video-mpv--native-async-resize p (expt 2 70) 4) :type 'overflow-error)
      (should-error (brix-video-mpv--native-async-resize p 4 4.0) :type 'wrong-type-argument)
      (brix-hd-command p "standin-update" "1")
      (let ((tk (brix-hd-take p)))
        (should (= (nth 2 tk) 2))
        (should (= (brix-hd-size (nth 1 tk)) (+ 128 (* 16 8 3)))))
      (should (null (directory-files dir nil "\\`a"))))))

;;;; Text from libmpv that is not UTF-8

(defun brix-hd-raw (s)
  "The bytes that string S stands for, as utf-8-unix encodes them."
  (encode-coding-string s 'utf-8-unix))

(ert-deftest brix-hd-non-utf8-text-keeps-its-bytes ()
  "Property values, node strings and map keys, error texts and event data
that are not UTF-8 reach Lisp with their bytes; valid UTF-8 is plain text."
  (let ((odd (brix-hd-bytes ?d #xe9 ?j #xe0 ?\s ?v ?u ?\r ?\n #xff)))
    (brix-test-with-native-player p
      (dolist (bytes (list (brix-hd-bytes ?a ?b #xe9 ?c ?d)
                           ;; Surrogates and overlong forms: the host's
                           ;; make_string would take these and change them.
                           (brix-hd-bytes #xed #xa0 #x80)
                           (brix-hd-bytes ?x #xe0 #x80 #x80 ?y)
                           (brix-hd-bytes #xf0 #x8f #xbf #xbf)
                           (brix-hd-bytes #xf4 #x90 #x80 #x80)
                           (brix-hd-bytes #xc3)
                           (brix-hd-bytes ?a #xe9 ?\r ?\n)))
        (ert-info ((format "%S" bytes))
          (should (eq t (brix-video-mpv--native-set-property p "title" bytes)))
          (should (equal (brix-hd-raw (brix-video-mpv--native-get-property p "title" 'string)) bytes))
          (should (equal (brix-hd-raw (brix-video-mpv--native-get-property p "title")) bytes))))
      ;; Valid UTF-8 with CR LF stays as it is.
      (let ((text "caf\u00e9\r\nline \u2713"))
        (should (eq t (brix-video-mpv--native-set-property p "title" text)))
        (should (equal (brix-video-mpv--native-get-property p "title") text)))
      ;; An error text.
      (let ((answer (brix-video-mpv--native-command p '("standin-error" "-998"))))
        (should (eql (car answer) -998))
        (should (multibyte-string-p (cdr answer)))
        (should (equal (brix-hd-raw (cdr answer)) odd)))
      ;; Event data.
      (brix-hd-command p "standin-queue-event" "7" "4" "-998")
      (let ((ev (car (brix-video-mpv--native-poll-events p))))
        (should (eq (plist-get ev :reason) 'error))
        (should (equal (brix-hd-raw (plist-get ev :error)) odd))))
    ;; Map keys and values: the stand-in's options, given through the alist.
    (let* ((key (brix-hd-bytes ?k #xe9 ?y))
           (value (brix-hd-bytes ?v #xff ?\r ?\n))
           (p (brix-video-mpv--native-create (list (cons key value)))))
      (unwind-protect
          (let ((entry (car (last (brix-video-mpv--native-get-property p "standin-options")))))
            (should (equal (brix-hd-raw (car entry)) key))
            (should (equal (brix-hd-raw (cdr entry)) value)))
        (brix-video-mpv--native-destroy p)))))

(ert-deftest brix-hd-ring-prefix-with-raw-bytes ()
  "A prefix holding bytes that are not UTF-8 names its files with those
bytes, and the take names the same files."
  (let* ((dir (brix-test-make-dir "hd-raw-prefix"))
         ;; A unibyte string: the host copies its bytes as they are.
         (prefix (concat (encode-coding-string dir 'utf-8-unix) (brix-hd-bytes ?v #xe9))))
    (brix-test-with-native-player p
      (should (eq t (brix-video-mpv--native-async-start p prefix 8 8)))
      (brix-hd-command p "standin-update" "1")
      (let ((tk (brix-hd-take p)))
        (should (equal (brix-hd-raw (nth 1 tk)) (concat prefix "-0.tif")))
        (should (file-exists-p (nth 1 tk)))))
    (should (null (directory-files dir nil "\\.tif\\'")))))

;;;; The frame ring

(ert-deftest brix-hd-frame-announced-before-start ()
  "A frame libmpv announced before async-start is drawn when the worker starts."
  (let ((prefix (expand-file-name "v" (brix-test-make-dir "hd-early"))))
    (brix-test-with-native-player p
      (brix-hd-command p "standin-update" "1")
      (should (brix-test-wait-until (= (brix-hd-int p "standin-callbacks") 1)))
      (should (eq t (brix-video-mpv--native-async-start p prefix 8 8)))
      (should (equal (brix-hd-take p 5) (list 0 (concat prefix "-0.tif") 1))))))

(ert-deftest brix-hd-ring-files-shrink-with-the-frame ()
  "A slot rewritten with a smaller frame is cut to that frame's size."
  (let ((prefix (expand-file-name "v" (brix-test-make-dir "hd-shrink")))
        (big (+ 128 (* 64 48 3)))
        (small (+ 128 (* 16 8 3))))
    (brix-test-with-native-player p
      (should (eq t (brix-video-mpv--native-async-start p prefix 64 48)))
      (cl-flet ((draw (n)
                  (dotimes (_ n)
                    (let ((base (brix-hd-int p "standin-render-calls")))
                      (brix-hd-command p "standin-update" "1")
                      (should (brix-test-wait-until
                               (> (brix-hd-int p "standin-render-calls") base)))))))
        ;; Every slot holds a big frame.
        (draw 12)
        (should (brix-test-wait-until
                 (equal (cl-loop for s below 12 collect (brix-hd-size (format "%s-%d.tif" prefix s)))
                        (make-list 12 big))))
        (should (eq t (brix-video-mpv--native-async-resize p 16 8)))
        (should (brix-test-wait-until (= (brix-hd-int p "standin-render-calls") 13)))
        (draw 11))
      (let ((tk (brix-hd-take p)))
        (should (= (nth 2 tk) 24))
        (should (= (brix-hd-size (nth 1 tk)) small)))
      (should (equal (cl-loop for s below 12 collect (brix-hd-size (format "%s-%d.tif" prefix s)))
                     (make-list 12 small))))))

(ert-deftest brix-hd-teardown-frees-contexts-before-the-handle ()
  "Every way a player ends frees its render context before its handle: the
stand-in counts a handle destroyed while it still had one."
  (let ((before (brix-hd-misuse))
        (prefix (expand-file-name "v" (brix-test-make-dir "hd-order"))))
    ;; destroy, with and without a worker
    (brix-video-mpv--native-destroy (brix-video-mpv--native-create))
    (let ((p (brix-video-mpv--native-create)))
      (should (eq t (brix-video-mpv--native-async-start p prefix 8 8)))
      (brix-hd-command p "standin-update" "3")
      (brix-video-mpv--native-destroy p))
    ;; the garbage collector
    (let ((p (brix-video-mpv--native-create)))
      (should (eq t (brix-video-mpv--native-async-start p prefix 8 8)))
      (setq p nil))
    (garbage-collect)
    ;; a constructor failing after its handle was made
    (should-not (brix-video-mpv--native-create '(("standin-fail-render-context" . "yes"))))
    (should (equal (brix-hd-misuse) before))))

;;;; Ring files at exit

(ert-deftest brix-hd-exit-removes-ring-files ()
  "Players alive when Emacs exits stop their workers and remove their ring
files; a player destroyed before, or one that never started, changes nothing."
  (let* ((dir (brix-test-make-dir "hd-exit"))
         (child
          (brix-test-child
           `((let ((ps (mapcar (lambda (_) (brix-video-mpv--native-create)) '(1 2 3)))
                   (idle (brix-video-mpv--native-create)))
               (dotimes (k 3)
                 (brix-video-mpv--native-async-start
                  (nth k ps) (expand-file-name (nth k '("a" "b" "c")) ,dir) 16 16)
                 (brix-video-mpv--native-command (nth k ps) '("standin-update" "200" "5")))
               (brix-video-mpv--native-destroy (nth 2 ps))
               (let ((deadline (+ (float-time) 10)))
                 (while (and (< (length (directory-files ,dir nil "\\.tif\\'")) 6)
                             (< (float-time) deadline))
                   (sleep-for 0.01)))
               (princ (length (directory-files ,dir nil "\\.tif\\'")))
               (ignore idle)
               (kill-emacs 0)))
           (list (concat "BRIX_VIDEO_MPV_LIBRARY=" brix-test-standin)))))
    (should (equal (car child) 0))
    ;; The child saw its files...
    (should (>= (cdr child) 6))
    ;; ...and left none.
    (should (null (directory-files dir nil "\\.tif\\'")))))

(provide 'standin-hardening-tests)
;;; standin-hardening-tests.el ends here
