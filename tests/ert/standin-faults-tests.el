;;; standin-faults-tests.el --- failures from libmpv, the disk and the caller  -*- lexical-binding: t -*-

;; Each fault ends in the function's failure value or the host's error, never
;; in a crash, and leaves nothing behind: the stand-in counts the handles,
;; render contexts and nodes still alive, and ring files are looked for on
;; disk.  Calls that could crash run in a child Emacs, whose exit code shows
;; a crash.

;;; Code:

(require 'brix-test)

(defconst brix-flt-foreign-module (getenv "BRIX_TEST_FOREIGN_MODULE"))

;;;; Helpers

(defun brix-flt-live ()
  "The stand-in's live (HANDLES CONTEXTS NODES), not counting the probe asking,
and its counts of misuse: handles destroyed before their render contexts (the
wrong teardown order) and calls on a NULL handle."
  (let ((probe (brix-video-mpv--native-create)))
    (prog1 (list (1- (brix-video-mpv--native-get-property probe "standin-live-handles" 'int))
                 (1- (brix-video-mpv--native-get-property probe "standin-live-render-contexts" 'int))
                 (brix-video-mpv--native-get-property probe "standin-live-nodes" 'int)
                 (brix-video-mpv--native-get-property probe "standin-destroy-with-live-contexts" 'int)
                 (brix-video-mpv--native-get-property probe "standin-null-handle-calls" 'int))
      (brix-video-mpv--native-destroy probe))))

(defmacro brix-flt-leaves-nothing (&rest body)
  "Run BODY and check that the stand-in has as many live objects as before."
  (declare (indent 0))
  (let ((before (make-symbol "before")))
    `(let ((,before (brix-flt-live)))
       (prog1 (progn ,@body)
         (should (equal (brix-flt-live) ,before))))))

(defun brix-flt-int (player name)
  (brix-video-mpv--native-get-property player name 'int))

(defun brix-flt-command (player &rest words)
  (should (eql 0 (brix-video-mpv--native-command player words))))

(defun brix-flt-ring-files (prefix)
  (cl-loop for s below 12 for f = (format "%s-%d.tif" prefix s)
           when (file-exists-p f) collect f))

;;;; libmpv failing

(ert-deftest brix-flt-libmpv-fails-to-make-a-player ()
  "Each place where libmpv can refuse a new player answers nil and keeps nothing."
  (dolist (options '((("standin-fail-initialize" . "yes"))
                     (("standin-fail-initialize" . "-15"))
                     (("standin-fail-render-context" . "yes"))
                     (("standin-fail-render-context" . "-13"))))
    (brix-flt-leaves-nothing
      (should-not (brix-video-mpv--native-create options))
      (garbage-collect)))
  ;; No handle at all: mpv_create itself fails.  Only the environment can
  ;; ask for that, so a child Emacs does it.
  (should (equal (brix-test-child
                  '((list (brix-video-mpv--native-available-p)
                          (brix-video-mpv--native-create)
                          (brix-video-mpv--native-version)))
                  (list "BRIX_STANDIN_FAIL_CREATE=1"))
                 '(0 . (t nil 131077)))))

(ert-deftest brix-flt-library-without-an-entry-point ()
  "A libmpv lacking an entry point is not used: every constructor answers nil."
  (should (equal (brix-test-child
                  '((list (brix-video-mpv--native-available-p)
                          (brix-video-mpv--native-create)
                          (brix-video-mpv--native-create-gpu)
                          (brix-video-mpv--native-version)))
                  (list (concat "BRIX_VIDEO_MPV_LIBRARY=" brix-test-standin-noswap))
                  brix-test-module-nosys)
                 '(0 . (nil nil nil nil)))))

(ert-deftest brix-flt-render-failures-answer-nil-then-recover ()
  "A failing render answers each function's failure value; the next call works."
  (brix-flt-leaves-nothing
    (let* ((player (brix-video-mpv--native-create))
           (dir (brix-test-make-dir "flt-render"))
           (file (expand-file-name "f.tif" dir)))
      (unwind-protect
          (pcase-dolist (`(,name . ,call)
                         `((render-tiff . ,(lambda () (brix-video-mpv--native-render-tiff player 16 8)))
                           (render-ppm . ,(lambda () (brix-video-mpv--native-render-ppm player 16 8)))
                           (render-raw . ,(lambda () (brix-video-mpv--native-render-raw player 16 8 'gray)))
                           (render-tiff-file
                            . ,(lambda () (brix-video-mpv--native-render-tiff-file player file 16 8)))))
            (ignore-errors (delete-file file))
            (brix-flt-command player "standin-fail-render" "1")
            (should-not (funcall call))
            (should-not (file-exists-p file))
            (should (funcall call))
            (ert-info ((format "%s" name))
              (should (= (brix-flt-int player "standin-render-calls")
                         (* 2 (1+ (cl-position name '(render-tiff render-ppm render-raw
                                                                  render-tiff-file))))))))
        (brix-video-mpv--native-destroy player)))))

;;;; Destinations that cannot be written

(ert-deftest brix-flt-render-tiff-file-unwritable-destinations ()
  "render-tiff-file answers nil for a full device and for paths that cannot be made."
  (let* ((dir (brix-test-make-dir "flt-dest"))
         (plain (expand-file-name "plain" dir))
         (player (brix-video-mpv--native-create)))
    (with-temp-file plain (insert "x"))
    (unwind-protect
        (progn
          (dolist (path (list "/dev/full"                          ; no space left
                              (expand-file-name "sub/f.tif" plain) ; a file taken for a directory
                              "/proc/brix-no-such-file.tif"       ; a file system that makes no files
                              (directory-file-name dir)           ; a directory
                              (expand-file-name "missing/f.tif" dir)))
            (ert-info (path)
              (should-not (brix-video-mpv--native-render-tiff-file player path 32 16))))
          (should (equal (brix-test-file-bytes plain) "x"))
          ;; The same player still writes where it can.
          (should (eq t (brix-video-mpv--native-render-tiff-file
                         player (expand-file-name "ok.tif" dir) 32 16)))
          (should (= (file-attribute-size (file-attributes (expand-file-name "ok.tif" dir)))
                     (+ 128 (* 32 16 3)))))
      (brix-video-mpv--native-destroy player))))

(ert-deftest brix-flt-ring-slots-on-a-full-device ()
  "Ring slots that cannot be written skip their frames; every take names a complete file."
  (let* ((dir (brix-test-make-dir "flt-ring-full"))
         (prefix (expand-file-name "v" dir))
         (bad '(0 2 3 4 7 8 9))
         (player (brix-video-mpv--native-create))
         (takes nil))
    ;; These slots' files are links to /dev/full: opened fine, never written.
    (dolist (s bad) (make-symbolic-link "/dev/full" (format "%s-%d.tif" prefix s)))
    (unwind-protect
        (progn
          (should (eq t (brix-video-mpv--native-async-start player prefix 24 10)))
          (brix-flt-command player "standin-update" "120" "2")
          (brix-test-wait-until
           (progn (let ((got (brix-video-mpv--native-async-take player)))
                    (when got
                      ;; Read at once: a file handed out is not rewritten yet.
                      (push (cons got (brix-test-file-bytes (nth 1 got))) takes)))
                  (= (brix-flt-int player "standin-callbacks") 120))
           20)
          (should takes)
          (pcase-dolist (`((,slot ,path ,frames) . ,bytes) takes)
            (ert-info ((format "take %S" (list slot path frames)))
              (should-not (memq slot bad))
              (should (= (length bytes) (+ 128 (* 24 10 3))))
              (should (string-prefix-p "II*\0" bytes))))
          ;; Frames count only completed files: strictly fewer than renders.
          (should (< (nth 2 (car (car takes))) (brix-flt-int player "standin-render-calls"))))
      (brix-video-mpv--native-destroy player))
    (should-not (brix-flt-ring-files prefix))
    (should (file-exists-p "/dev/full"))))

(ert-deftest brix-flt-ring-in-a-place-that-makes-no-files ()
  "A prefix below a plain file or in /proc: frames are skipped, takes answer nil."
  (let* ((dir (brix-test-make-dir "flt-ring-nowhere"))
         (plain (expand-file-name "plain" dir)))
    (with-temp-file plain (insert "x"))
    (dolist (prefix (list (expand-file-name "sub/v" plain) "/proc/brix-nope/v"))
      (ert-info (prefix)
        (brix-flt-leaves-nothing
          (let ((player (brix-video-mpv--native-create)))
            (should (eq t (brix-video-mpv--native-async-start player prefix 8 8)))
            ;; One frame at a time, so that each is a pass of its own.
            (dotimes (k 3)
              (brix-flt-command player "standin-update" "1")
              (should (brix-test-wait-until (= (brix-flt-int player "standin-render-calls") (1+ k))))
              (should-not (brix-video-mpv--native-async-take player)))
            (should (eq t (brix-video-mpv--native-async-resize player 4 4)))
            (should (brix-test-wait-until (= (brix-flt-int player "standin-render-calls") 4)))
            (should-not (brix-video-mpv--native-async-take player))
            (brix-video-mpv--native-destroy player)))))
    (should (equal (brix-test-file-bytes plain) "x"))))

;;;; Memory running out in a child Emacs

(ert-deftest brix-flt-address-space-limit ()
  "With the address space limited, a huge frame answers nil and smaller ones still work."
  ;; Sanitizers and valgrind reserve address space of their own: a limit
  ;; would stop them, not the module.
  ;; (Both work through LD_PRELOAD.)
  (skip-unless (member (getenv "LD_PRELOAD") '(nil "")))
  (let* ((forms '((let ((p (brix-video-mpv--native-create)))
                    (list (length (brix-video-mpv--native-render-tiff p 64 64))
                          ;; 8192 x 8192: 256 MiB of pixels and 192 MiB of TIFF.
                          (brix-video-mpv--native-render-tiff p 8192 8192)
                          (brix-video-mpv--native-render-ppm p 8192 8192)
                          (length (brix-video-mpv--native-render-tiff p 100 50))
                          (length (brix-video-mpv--native-render-raw p 64 64 'gray))
                          (brix-video-mpv--native-destroy p)))))
         (script (format "(progn (module-load %S) (prin1 (progn %s)))"
                         brix-test-module (mapconcat #'prin1-to-string forms " "))))
    (with-temp-buffer
      ;; 400 MiB of address space: Emacs and libraries fit, the big frame does not.
      (let ((code (call-process "/bin/sh" nil '(t nil) nil "-c"
                                "ulimit -v 409600 && exec \"$0\" --batch -Q --module-assertions --eval \"$1\""
                                brix-test-emacs script)))
        (should (equal (cons code (car (read-from-string (buffer-string))))
                       (cons 0 (list (+ 128 (* 64 64 3)) nil nil (+ 128 (* 100 50 3)) (* 64 64) t))))))))

;;;; Foreign user pointers

(ert-deftest brix-flt-foreign-user-pointers-are-refused ()
  "Another module's user pointer is no player: each function answers its
failure value and leaves the payload alone, also when its bytes would pass
for a live player (non-null handles, nothing closed)."
  (skip-unless (and brix-flt-foreign-module (file-exists-p brix-flt-foreign-module)))
  (dolist (maker '(brix-test-foreign-ptr brix-test-foreign-live-ptr))
    (ert-info ((symbol-name maker))
      (should
       (equal
        (brix-test-child
         `((module-load ,brix-flt-foreign-module)
           (let* ((f (,maker))
                  (dir ,(brix-test-make-dir "flt-foreign"))
                  (out (list
                        (brix-video-mpv--native-destroy f)
                        (brix-video-mpv--native-command f '("stop"))
                        (brix-video-mpv--native-set-property f "pause" t)
                        (brix-video-mpv--native-get-property f "pause")
                        (brix-video-mpv--native-poll-events f)
                        (brix-video-mpv--native-frame-ready-p f)
                        (brix-video-mpv--native-render-ppm f 8 8)
                        (brix-video-mpv--native-render-tiff f 8 8)
                        (brix-video-mpv--native-render-tiff-file f (expand-file-name "a.tif" dir) 8 8)
                        (brix-video-mpv--native-render-raw f 8 8 nil)
                        (brix-video-mpv--native-async-start f (expand-file-name "r" dir) 8 8)
                        (brix-video-mpv--native-async-resize f 8 8)
                        (brix-video-mpv--native-async-take f)
                        (brix-video-mpv--native-gpu-redraw f)
                        (brix-video-mpv--native-gpu-frame-count f)
                        (brix-video-mpv--native-gpu-snapshot-tiff-file f (expand-file-name "b.tif" dir) 8 8)
                        (brix-video-mpv--native-gpu-configure f nil 0 0 10 10 nil 0 0 10 10 t)
                        (brix-video-mpv--native-destroy f)))
                  (intact (brix-test-foreign-live-intact-p)))
             ;; The payload is still the foreign module's: its finalizer frees it.
             (setq f nil)
             (garbage-collect)
             (list out intact
                   (directory-files dir nil "\\.tif\\'"))))
         (list (concat "BRIX_VIDEO_MPV_LIBRARY=" brix-test-standin)))
        '(0 . ((t (-3 . "uninitialized") nil nil nil nil nil nil nil nil nil nil nil nil 0 nil nil t)
               t nil)))))))

;;;; Wrong-typed and out-of-range arguments, every function

(ert-deftest brix-flt-circular-options-alist ()
  "A circular options alist ends the walk once round the cycle: every entry
applies once (the stand-in counts the options it is given: the 14 fixed ones
and one per entry of the cycle), the constructors answer, Emacs goes on."
  (should (equal (brix-test-child
                  '((let ((l (list '("ao" . "null") "x" '("hwdec" . "no"))))
                      (setcdr (cddr l) l)
                      (let ((p (brix-video-mpv--native-create l))
                            (self (list '("hwdec" . "auto"))))
                        (setcdr self self)
                        (list (type-of p)
                              (brix-video-mpv--native-get-property p "hwdec" 'string)
                              (brix-video-mpv--native-get-property p "standin-option-calls" 'int)
                              (brix-video-mpv--native-destroy p)
                              (brix-video-mpv--native-create-gpu l)
                              (let ((q (brix-video-mpv--native-create self)))
                                (prog1 (list (brix-video-mpv--native-get-property q "hwdec" 'string)
                                             (brix-video-mpv--native-get-property
                                              q "standin-option-calls" 'int))
                                  (brix-video-mpv--native-destroy q)))
                              ;; Two entries before a cycle of three.
                              (let* ((cyc (list '("c1" . "1") '("c2" . "2") '("c3" . "3")))
                                     (r (progn (setcdr (cddr cyc) cyc)
                                               (brix-video-mpv--native-create
                                                (cons '("p1" . "1") (cons '("p2" . "2") cyc))))))
                                (prog1 (list (brix-video-mpv--native-get-property r "standin-option-calls" 'int)
                                             (mapcar #'car (brix-video-mpv--native-get-property
                                                            r "standin-options")))
                                  (brix-video-mpv--native-destroy r)))))))
                  (list (concat "BRIX_VIDEO_MPV_LIBRARY=" brix-test-standin)))
                 '(0 . (user-ptr "no" 16 t nil ("auto" 15)
                                 (19 ("vo" "hwdec" "video-timing-offset" "idle" "keep-open" "osc"
                                      "osd-level" "terminal" "config" "input-default-bindings"
                                      "input-vo-keyboard" "sub-auto" "ytdl" "audio-client-name"
                                      "p1" "p2" "c1" "c2" "c3")))))))

(defconst brix-flt-bad-values
  '((bignum . (expt 2 80))
    (big-negative . (- (expt 2 80)))
    (fixnum-above-32-bits . (+ (expt 2 32) 16))
    (most-positive-fixnum . most-positive-fixnum)
    (most-negative-fixnum . most-negative-fixnum)
    (minus-one . -1)
    (zero . 0)
    (float . 3.5)
    (float-nan . 0.0e+NaN)
    (float-inf . 1.0e+INF)
    (nil . nil)
    (t . t)
    (symbol . 'gray)
    ;; Built by forms: the table travels to the child on its command line.
    (nul-string . (string ?a 0 ?b))
    (non-ascii . (string ?c ?a ?f #xe9 ?\s #x2713 ?\s #x1f3a5))
    (raw-bytes . (unibyte-string 255 254))
    (empty-string . "")
    (long-string . (make-string 100000 ?x))
    (vector . [1 2 3])
    (circular . (let ((l (list '("ao" . "null") "x"))) (setcdr (cdr l) l) l))
    (dotted . '("loadfile" . "x"))
    (alist-bad-values . '(("ao" . 1) (2 . "x") ("vo" "list")))
    (buffer . (current-buffer))
    (function . #'car)
    (foreign-ptr . (brix-test-foreign-ptr))
    (destroyed-player . (let ((p (brix-video-mpv--native-create))) (brix-video-mpv--native-destroy p) p)))
  "Kinds of bad argument: NAME and a form that makes one.")

(defconst brix-flt-signatures
  ;; Function suffix and a valid argument list (forms); P is a live player,
  ;; D a scratch directory.
  '((available-p "x") (version) (create '(("ao" . "null"))) (gpu-available-p) (create-gpu nil)
    (gpu-configure p nil 0 0 100 100 nil 0 0 50 50 t nil) (gpu-redraw p) (gpu-frame-count p)
    (gpu-snapshot-tiff-file p (expand-file-name "g.tif" d) 8 8) (destroy p) (command p '("stop"))
    (set-property p "pause" t) (get-property p "pause" 'int) (poll-events p) (frame-ready-p p)
    (render-ppm p 8 8) (render-tiff p 8 8) (render-tiff-file p (expand-file-name "t.tif" d) 8 8)
    (async-start p (expand-file-name "r" d) 8 8 30) (async-resize p 8 8) (async-take p)
    (render-canvas p 1 2 3) (render-raw p 8 8 'gray) (observe-property p "pause" 'bool)
    (notify p (make-pipe-process :name "flt" :noquery t))))

(defconst brix-flt-table-skips '()
  "Calls left out of the table.")

(defconst brix-flt-allowed-errors
  '(wrong-type-argument overflow-error args-out-of-range circular-list wrong-number-of-arguments)
  "Errors the host may signal for a bad argument.")

(defun brix-flt-table-forms (names)
  "Forms for a child Emacs that call each function of NAMES with each bad
value in each argument position, and with one argument too many and too few.
The child answers a list of (CALL . OUTCOME); OUTCOME is (error SYMBOL) or
(value TYPE)."
  `((module-load ,brix-flt-foreign-module)
    (let ((d ,(brix-test-make-dir (format "flt-table-%s" (car names))))
          (results nil))
      (dolist (sig ',(cl-remove-if-not (lambda (s) (memq (car s) names)) brix-flt-signatures))
        (let* ((fn (intern (format "brix-video-mpv--native-%s" (car sig))))
               (arity (func-arity fn))
               (arglists nil))
          (dotimes (pos (length (cdr sig)))
            (dolist (bad ',brix-flt-bad-values)
              (unless (member (list (car sig) pos (car bad)) ',brix-flt-table-skips)
                (let ((args (copy-sequence (cdr sig))))
                  (setf (nth pos args) (cdr bad))
                  (push (cons (list (car sig) pos (car bad)) args) arglists)))))
          (when (numberp (cdr arity))
            (push (cons (list (car sig) 'too-many) (append (cdr sig) '(nil nil))) arglists))
          (when (> (car arity) 0)
            (push (cons (list (car sig) 'too-few) (butlast (cdr sig) (- (length (cdr sig)) (1- (car arity)))))
                  arglists))
          (dolist (call (nreverse arglists))
            (let* ((p (brix-video-mpv--native-create '(("ao" . "null"))))
                   (outcome
                    (condition-case err
                        (let ((v (apply fn (mapcar (lambda (form) (eval form `((p . ,p) (d . ,d))))
                                                   (cdr call)))))
                          (list 'value (if (consp v) 'cons (type-of v))))
                      (error (list 'error (car err))))))
              (brix-video-mpv--native-destroy p)
              (push (cons (car call) outcome) results)))))
      (garbage-collect)
      (nreverse results))))

(defun brix-flt-check-table (names)
  (let ((child (brix-test-child (brix-flt-table-forms names)
                                (list (concat "BRIX_VIDEO_MPV_LIBRARY=" brix-test-standin)))))
    (should (eql (car child) 0))
    (should (consp (cdr child)))
    (dolist (row (cdr child))
      (ert-info ((format "%S" row))
        (pcase (cdr row)
          (`(error ,sym) (should (memq sym brix-flt-allowed-errors)))
          (`(value ,_) t)
          (_ (should nil)))))
    ;; Some rows must come out one way only.
    (dolist (row (cdr child))
      (pcase row
        (`((,_ ,_ float) error ,sym) (should (memq sym '(wrong-type-argument))))
        (`((,_ too-many) . ,out) (should (equal out '(error wrong-number-of-arguments))))
        (`((,_ too-few) . ,out) (should (equal out '(error wrong-number-of-arguments))))))
    (cdr child)))

(defun brix-flt-outcome (rows fn pos kind)
  (cdr (assoc (list fn pos kind) rows)))

(ert-deftest brix-flt-bad-arguments-constructors-and-globals ()
  "Bad arguments to the functions without a player never crash."
  (skip-unless brix-flt-foreign-module)
  (let ((rows (brix-flt-check-table '(available-p version create gpu-available-p create-gpu render-canvas))))
    (should (equal (brix-flt-outcome rows 'create 0 'dotted) '(value user-ptr)))
    (should (equal (brix-flt-outcome rows 'create 0 'alist-bad-values) '(error wrong-type-argument)))
    (should (equal (brix-flt-outcome rows 'render-canvas 0 'foreign-ptr) '(value symbol)))))

(ert-deftest brix-flt-bad-arguments-player-and-commands ()
  "Bad arguments to destroy, command and the property and event functions never crash."
  (skip-unless brix-flt-foreign-module)
  (let ((rows (brix-flt-check-table '(destroy command set-property get-property poll-events))))
    (should (equal (brix-flt-outcome rows 'command 1 'circular) '(error circular-list)))
    (should (equal (brix-flt-outcome rows 'command 0 'foreign-ptr) '(value cons)))
    (should (equal (brix-flt-outcome rows 'destroy 0 'foreign-ptr) '(value symbol)))
    (should (equal (brix-flt-outcome rows 'destroy 0 'destroyed-player) '(value symbol)))
    (should (equal (brix-flt-outcome rows 'poll-events 0 'bignum) '(error wrong-type-argument)))))

(ert-deftest brix-flt-bad-arguments-observe-and-notify ()
  "Bad arguments to observing and the wake-up pipe never crash."
  (skip-unless brix-flt-foreign-module)
  (let ((rows (brix-flt-check-table '(observe-property notify))))
    (should (equal (brix-flt-outcome rows 'observe-property 1 'vector) '(error wrong-type-argument)))
    (should (equal (brix-flt-outcome rows 'notify 1 'buffer) '(error wrong-type-argument)))
    (should (equal (brix-flt-outcome rows 'notify 0 'foreign-ptr) '(value symbol)))))

(ert-deftest brix-flt-bad-arguments-frames ()
  "Bad arguments to the frame functions never crash; sizes are checked after narrowing."
  (skip-unless brix-flt-foreign-module)
  (let ((rows (brix-flt-check-table '(frame-ready-p render-ppm render-tiff render-tiff-file render-raw))))
    (dolist (fn '(render-ppm render-tiff render-raw))
      (should (equal (brix-flt-outcome rows fn 1 'bignum) '(error overflow-error)))
      (should (equal (brix-flt-outcome rows fn 2 'big-negative) '(error overflow-error)))
      (should (equal (brix-flt-outcome rows fn 1 'most-positive-fixnum) '(value symbol)))
      (should (equal (brix-flt-outcome rows fn 1 'fixnum-above-32-bits) '(value string))))
    (should (equal (brix-flt-outcome rows 'render-tiff-file 1 'nil) '(error wrong-type-argument)))))

(ert-deftest brix-flt-bad-arguments-ring-and-overlay ()
  "Bad arguments to the frame ring and the overlay functions never crash."
  (skip-unless brix-flt-foreign-module)
  (let ((rows (brix-flt-check-table '(async-start async-resize async-take gpu-configure gpu-redraw
                                                  gpu-frame-count gpu-snapshot-tiff-file))))
    (should (equal (brix-flt-outcome rows 'async-start 4 'bignum) '(error overflow-error)))
    (should (equal (brix-flt-outcome rows 'async-start 1 'long-string) '(value symbol)))
    (should (equal (brix-flt-outcome rows 'gpu-frame-count 0 'foreign-ptr) '(value integer)))))

;;; standin-faults-tests.el ends here

(ert-deftest brix-flt-paths-with-nul-bytes-are-refused ()
  "A file name holding a NUL byte would open its part before the NUL, another
file than the one named: such names are refused, and no file is made."
  (let* ((dir (brix-test-make-dir "flt-nul"))
         (named (concat dir "a\0b.tif"))
         (p (brix-video-mpv--native-create)))
    (unwind-protect
        (progn
          (should-not (brix-video-mpv--native-render-tiff-file p named 8 8))
          (should-not (brix-video-mpv--native-async-start
                       p (concat dir "v\0w") 8 8))
          (should-not (brix-video-mpv--native-gpu-snapshot-tiff-file p named 8 8))
          (should (null (directory-files dir nil "\\`[^.]")))
          ;; The same name without the NUL still works.
          (should (brix-video-mpv--native-render-tiff-file
                   p (expand-file-name "ab.tif" dir) 8 8)))
      (brix-video-mpv--native-destroy p)))
  ;; A library name: the refused name is not tried, as if none were given.
  (should (equal (brix-test-child
                  ;; Built in the child: a NUL cannot pass on its command line.
                  '((let ((standin (getenv "BRIX_TEST_STANDIN")))
                      (list (brix-video-mpv--native-available-p
                             (concat standin (string 0) "junk"))
                            (brix-video-mpv--native-available-p standin))))
                  '("BRIX_VIDEO_MPV_LIBRARY=") brix-test-module-nosys)
                 '(0 . (nil t)))))
