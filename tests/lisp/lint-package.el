;;; lint-package.el --- the Lisp package compiles cleanly and passes checkdoc and package-lint  -*- lexical-binding: t -*-

;; emacs --batch -Q -l tests/lisp/lint-package.el -f brix-lint-run-and-exit FILE...
;; Byte-compiles each FILE with warnings as errors (into a scratch folder),
;; runs checkdoc and Debian's package-lint (elpa-package-lint) on it, and
;; exits non-zero when any of them found something.  The package-lint of
;; Debian 12 predates Emacs 28 and warns about any (emacs "28.1")
;; dependency; that one warning does not count, nor the one about the
;; missing URL header (the package has no public home yet).

;;; Code:

(require 'bytecomp)
(require 'checkdoc)

(defvar brix-lint-problems nil "What the checks found, as strings.")

(defun brix-lint--note (fmt &rest args)
  "Record a problem described by FMT and ARGS."
  (push (apply #'format fmt args) brix-lint-problems))

(defun brix-lint--byte-compile (file)
  "Byte-compile FILE with every warning an error."
  (let* ((dir (make-temp-file "brix-lint-" t))
         (byte-compile-dest-file-function
          (lambda (f) (expand-file-name (concat (file-name-base f) ".elc") dir)))
         (byte-compile-error-on-warn t)
         (log (get-buffer-create byte-compile-log-buffer)))
    (unwind-protect
        (progn
          (with-current-buffer log (let ((inhibit-read-only t)) (erase-buffer)))
          (unless (ignore-errors (byte-compile-file file))
            (brix-lint--note "byte-compile %s failed:\n%s" file
                             (with-current-buffer log (buffer-string)))))
      (delete-directory dir t))))

(defun brix-lint--checkdoc (file)
  "Run checkdoc on FILE."
  (let ((warnings (get-buffer-create "*Warnings*")))
    (with-current-buffer warnings (let ((inhibit-read-only t)) (erase-buffer)))
    (checkdoc-file file)
    (with-current-buffer warnings
      (goto-char (point-min))
      (while (re-search-forward "^.*\\.el:[0-9]+: .*$" nil t)
        (brix-lint--note "checkdoc: %s" (match-string 0))))))

(defun brix-lint--package-lint (file)
  "Run package-lint on FILE, whose folder holds the package's other files."
  (dolist (dir (file-expand-wildcards "/usr/share/emacs/site-lisp/elpa/*"))
    (add-to-list 'load-path dir))
  (if (not (require 'package-lint nil t))
      (brix-lint--note "package-lint is missing: run scripts/install-deps.sh lint")
    (with-temp-buffer
      (insert-file-contents file)
      (setq buffer-file-name (expand-file-name file))
      (emacs-lisp-mode)
      ;; The package's other files are parts of the main one's package.
      (let ((main (expand-file-name "brix-video-mpv.el" (file-name-directory buffer-file-name))))
        (unless (or (equal main buffer-file-name) (not (file-exists-p main)))
          (setq-local package-lint-main-file main)))
      (dolist (issue (package-lint-buffer))
        (pcase-let ((`(,line ,col ,type ,message) issue))
          ;; The package has no public home yet, and a made-up URL would
          ;; send its users nowhere.
          (unless (or (string-match-p (rx (or "uninstallable in all released Emacs versions"
                                              "should have a Homepage or URL header"))
                                      message)
                      ;; An autoloaded `with-eval-after-load' is how an
                      ;; integration registers with a package (an Org link
                      ;; type) as soon as that package loads.
                      (and (string-match-p "`with-eval-after-load' is for use in configurations"
                                           message)
                           (save-excursion
                             (goto-char (point-min))
                             (forward-line (- line 2))
                             (looking-at-p ";;;###autoload$"))))
            (brix-lint--note "package-lint %s:%d:%d: %s: %s"
                             (file-name-nondirectory file) line col type message))))
      (set-buffer-modified-p nil))))

(defun brix-lint-run-and-exit ()
  "Lint the files named on the command line and exit."
  (let ((files command-line-args-left))
    (setq command-line-args-left nil)
    (dolist (file files)
      (add-to-list 'load-path (file-name-directory (expand-file-name file)))
      (brix-lint--byte-compile file)
      (brix-lint--checkdoc file)
      (brix-lint--package-lint file))
    (dolist (problem (reverse brix-lint-problems))
      (message "%s" problem))
    (message "lint: %d file(s), %d problem(s)" (length files) (length brix-lint-problems))
    (kill-emacs (if brix-lint-problems 1 0))))

;;; lint-package.el ends here
