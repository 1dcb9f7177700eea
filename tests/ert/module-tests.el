;;; module-tests.el --- module entry, function table and libmpv loader  -*- lexical-binding: t -*-

;; Runs against the system's libmpv.  What depends on the process's one-time
;; load of libmpv runs in child Emacs processes.

;;; Code:

(require 'brix-test)

(defconst brix-test-functions
  '(("available-p" 0 . 1) ("version" 0 . 0) ("create" 0 . 1)
    ("gpu-available-p" 0 . 0) ("create-gpu" 0 . 1) ("gpu-configure" 12 . 13)
    ("gpu-redraw" 1 . 1) ("gpu-frame-count" 1 . 1)
    ("gpu-snapshot-tiff-file" 4 . 4) ("destroy" 1 . 1) ("command" 2 . 2)
    ("set-property" 3 . 3) ("get-property" 2 . 3) ("poll-events" 1 . 1)
    ("frame-ready-p" 1 . 1) ("render-ppm" 3 . 3) ("render-tiff" 3 . 3)
    ("render-tiff-file" 4 . 4) ("async-start" 4 . 5) ("async-resize" 3 . 3)
    ("async-take" 1 . 1) ("render-canvas" 4 . 4) ("render-raw" 4 . 4)
    ("trim-memory" 0 . 0) ("observe-property" 2 . 3) ("notify" 2 . 2))
  "Every Lisp function of the module, with its arity.")

(defun brix-test-fn (suffix)
  (intern (concat "brix-video-mpv--native-" suffix)))

(ert-deftest brix-module-functions-have-their-arities ()
  "Each row's function is bound, has the row's arity and refuses other counts."
  (dolist (row brix-test-functions)
    (let ((sym (brix-test-fn (car row))))
      (ert-info ((format "%s" sym))
        ;; A function missing from the module fails here, not silently.
        (should (fboundp sym))
        (should (functionp sym))
        (should (equal (func-arity sym) (cdr row)))
        (let ((max (cddr row)))
          (should-error (apply sym (make-list (1+ max) nil))
                        :type 'wrong-number-of-arguments)
          (when (> (cadr row) 0)
            (should-error (apply sym (make-list (1- (cadr row)) nil))
                          :type 'wrong-number-of-arguments)))))))

(defun brix-test-usage-arity (usage)
  "The arity (MIN . MAX) that the argument list of USAGE, \"(NAME ARGS...)\", names."
  (let ((args (cdr (car (read-from-string usage)))) (min 0) (max 0) (optional nil))
    (dolist (arg args)
      (if (eq arg '&optional)
          (setq optional t)
        (setq max (1+ max))
        (unless optional (setq min (1+ min)))))
    (cons min max)))

(ert-deftest brix-module-functions-have-docstrings ()
  "Every function says what it does, and its (fn ...) line matches its arity."
  (require 'help)
  (dolist (row brix-test-functions)
    (let* ((sym (brix-test-fn (car row)))
           (doc (documentation sym t))
           (split (and doc (help-split-fundoc doc sym))))
      (ert-info ((format "%s" sym))
        (should (stringp doc))
        (should (consp split))
        ;; A first line that is a sentence, then the usage line.
        (should (string-match-p "\\`[A-Z].*\\.$" (car (split-string (cdr split) "\n"))))
        (should (equal (brix-test-usage-arity (car split)) (cdr row)))
        (should (equal (func-arity sym) (cdr row)))))))

(ert-deftest brix-module-registers-in-table-order ()
  "The functions built so far are bound, as ordinary `defalias' definitions."
  (should (fboundp 'brix-video-mpv--native-available-p))
  (should (fboundp 'brix-video-mpv--native-version))
  ;; Loading the same file again redefines the same names.
  (module-load brix-test-module)
  (should (equal (func-arity 'brix-video-mpv--native-version) '(0 . 0))))

(ert-deftest brix-module-version-of-system-libmpv ()
  "With Debian's libmpv, the version is its client API version (major 2)."
  (skip-unless (not (brix-test-under-valgrind-p)))
  (let ((v (brix-video-mpv--native-version)))
    (should (integerp v))
    (should (= (ash v -16) 2))
    (should (eq (brix-video-mpv--native-available-p) t))
    ;; Once loaded, a given name is not even tried.
    (should (eq (brix-video-mpv--native-available-p "/no/such/libmpv.so") t))
    (should (eq (brix-video-mpv--native-available-p nil) t))))

(ert-deftest brix-module-available-p-non-string ()
  "A non-string library name reaches the caller as the host's type error."
  (dolist (arg '(42 foo (a b) 1.5))
    (ert-info ((format "%S" arg))
      (should-error (brix-video-mpv--native-available-p arg)
                    :type 'wrong-type-argument))))

(ert-deftest brix-module-loader-search-order ()
  "Each step of the search, in a process of its own.
Under valgrind the search ends in the module that knows no place of
its own to look, instead of at Debian's libmpv."
  (let* ((module (and (brix-test-under-valgrind-p) brix-test-module-nosys))
         (real (cdr (brix-test-child '((brix-video-mpv--native-version)) nil module)))
         (dir (brix-test-make-dir "loader-notalib"))
         (notalib (expand-file-name "libmpv.so.2" dir)))
    (with-temp-file notalib (insert "not a library"))
    (should (if module (null real) (integerp real)))
    (dolist (case
             `(("the variable names the stand-in (API 2.5)"
                (,(concat "BRIX_VIDEO_MPV_LIBRARY=" brix-test-standin)) 131077)
               ("the stand-in reports another version"
                (,(concat "BRIX_VIDEO_MPV_LIBRARY=" brix-test-standin)
                 "BRIX_STANDIN_API_VERSION=0x10065")
                65637)
               ("a file that is not a library falls through"
                (,(concat "BRIX_VIDEO_MPV_LIBRARY=" notalib)) ,real)
               ("a library lacking an entry point falls through"
                (,(concat "BRIX_VIDEO_MPV_LIBRARY=" brix-test-standin-noswap)) ,real)
               ("a library lacking an entry point that links one that has it falls through"
                (,(concat "BRIX_VIDEO_MPV_LIBRARY="
                          (brix-test-standin-file "partial-linked")))
                ,real)
               ("a library without entry points that links the stand-in falls through"
                (,(concat "BRIX_VIDEO_MPV_LIBRARY="
                          (brix-test-standin-file "empty-linked")))
                ,real)
               ("an empty variable falls through" ("BRIX_VIDEO_MPV_LIBRARY=") ,real)))
      (ert-info ((car case))
        (should (equal (brix-test-child '((brix-video-mpv--native-version))
                                        (nth 1 case) module)
                       (cons 0 (nth 2 case))))))))

(ert-deftest brix-module-loader-caller-name-first ()
  "A name given to `available-p' is tried before the variable."
  (should (equal (brix-test-child
                  `((list (brix-video-mpv--native-available-p ,brix-test-standin)
                          (brix-video-mpv--native-version)))
                  '("BRIX_VIDEO_MPV_LIBRARY="))
                 '(0 . (t 131077)))))

(ert-deftest brix-module-without-any-libmpv ()
  "With no libmpv reachable, loading works and the functions answer nil."
  (should (equal (brix-test-child
                  '((list (brix-video-mpv--native-available-p)
                          (brix-video-mpv--native-version)
                          (brix-video-mpv--native-available-p "/no/such/libmpv.so")
                          (brix-video-mpv--native-available-p
                           (getenv "BRIX_TEST_STANDIN_NOSWAP"))
                          ;; A later search that finds one loads it.
                          (brix-video-mpv--native-available-p
                           (getenv "BRIX_TEST_STANDIN"))
                          (brix-video-mpv--native-version)))
                  '("BRIX_VIDEO_MPV_LIBRARY=")
                  brix-test-module-nosys)
                 '(0 . (nil nil nil nil t 131077)))))

(ert-deftest brix-module-loader-module-directory ()
  "A libmpv beside the module is found before the system's."
  (let* ((dir (brix-test-make-dir "loader-moddir"))
         (module (expand-file-name "brix-video-mpv.so" dir)))
    (copy-file brix-test-module module t)
    (copy-file brix-test-standin (expand-file-name "libmpv.so.2" dir) t)
    (should (equal (brix-test-child '((brix-video-mpv--native-version))
                                    '("BRIX_VIDEO_MPV_LIBRARY=") module)
                   '(0 . 131077)))))

;;;; Libraries that only seem to have every entry point

(defconst brix-test-entry-points
  '("mpv_client_api_version" "mpv_error_string" "mpv_free" "mpv_free_node_contents"
    "mpv_create" "mpv_initialize" "mpv_terminate_destroy" "mpv_set_option_string"
    "mpv_command" "mpv_set_property" "mpv_set_property_string" "mpv_get_property"
    "mpv_get_property_string" "mpv_wait_event" "mpv_render_context_create"
    "mpv_render_context_set_update_callback" "mpv_render_context_update"
    "mpv_render_context_render" "mpv_render_context_report_swap"
    "mpv_render_context_free")
  "The 20 libmpv entry points the module takes, in its table's order.")

(defun brix-test-standin-file (variant)
  "The file of the stand-in built as VARIANT (see tests/standin)."
  (let ((file (expand-file-name (format "libmpv-standin-%s.so" variant)
                                (getenv "BRIX_TEST_STANDIN_DIR"))))
    (should (file-exists-p file))
    file))

(ert-deftest brix-module-loader-refuses-each-missing-entry-point ()
  "A stand-in lacking any one of the 20 entry points is refused, and the
search goes on: in one process, each is tried in turn, then the whole one."
  (let* ((missing (mapcar (lambda (e) (brix-test-standin-file (concat "no-" e)))
                          brix-test-entry-points))
         (child (brix-test-child
                 `((list (mapcar #'brix-video-mpv--native-available-p ',missing)
                         (brix-video-mpv--native-available-p ,brix-test-standin)
                         (brix-video-mpv--native-version)))
                 '("BRIX_VIDEO_MPV_LIBRARY=") brix-test-module-nosys)))
    (should (equal child `(0 . (,(make-list 20 nil) t 131077))))))

(ert-deftest brix-module-loader-takes-only-the-candidates-own-symbols ()
  "A library whose entry points come, in part or all, from a library it
links is refused, though dlsym finds them all through it."
  (let ((linked (list (brix-test-standin-file "partial-linked")
                      (brix-test-standin-file "empty-linked")))
        (real-linked (expand-file-name "libmpv-real-empty-linked.so"
                                       (getenv "BRIX_TEST_STANDIN_DIR"))))
    ;; Under valgrind only the stand-in cases run (see
    ;; `brix-test-under-valgrind-p').
    (when (and (file-exists-p real-linked) (not (brix-test-under-valgrind-p)))
      (push real-linked linked))
    (dolist (lib linked)
      (ert-info (lib)
        (should (equal (brix-test-child
                        `((list (brix-video-mpv--native-available-p ,lib)
                                (brix-video-mpv--native-create)
                                (brix-video-mpv--native-available-p ,brix-test-standin)))
                        '("BRIX_VIDEO_MPV_LIBRARY=") brix-test-module-nosys)
                       '(0 . (nil nil t))))))))

;;; module-tests.el ends here
