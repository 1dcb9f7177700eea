;;; standin-player-tests.el --- commands, properties and events against the stand-in libmpv  -*- lexical-binding: t -*-

;; The stand-in libmpv queues chosen events, hands out odd nodes, fails on
;; demand and reports what reached it, all steered through the module's own
;; command and property calls.

;;; Code:

(require 'brix-test)

(defun brix-si-cmd (p &rest words)
  (brix-video-mpv--native-command p words))

(defun brix-si-get (p name &optional selector)
  (brix-video-mpv--native-get-property p name selector))

(defun brix-si-live-nodes (p)
  "Blocks the stand-in handed out that were not released yet (process-wide)."
  (brix-si-get p "standin-live-nodes" 'int))

(defun brix-si-error-text (p code)
  "libmpv's text for CODE, as the module reports it in a command's error pair."
  (let ((pair (brix-si-cmd p "standin-error" (number-to-string code))))
    (should (eql (car pair) code))
    (cdr pair)))

;;;; Events

(ert-deftest brix-si-poll-takes-at-most-128 ()
  "A flood is taken 128 events per call; the rest waits for the next call."
  (brix-test-with-native-player p
    (should (null (brix-video-mpv--native-poll-events p)))
    (should (eql (brix-si-cmd p "standin-queue-events" "20" "130") 0))
    (let ((first (brix-video-mpv--native-poll-events p)))
      (should (= (length first) 128))
      (should (cl-every (lambda (e) (equal e '(:event seek))) first)))
    (should (eql (brix-si-get p "standin-queued-events") 2))
    (should (equal (brix-video-mpv--native-poll-events p)
                   '((:event seek) (:event seek))))
    (should (null (brix-video-mpv--native-poll-events p)))))

(ert-deftest brix-si-poll-dropped-events-count-toward-the-bound ()
  "200 dropped events and a seek: nothing reported, then the seek."
  (brix-test-with-native-player p
    ;; 18 is MPV_EVENT_AUDIO_RECONFIG, which is not reported.
    (should (eql (brix-si-cmd p "standin-queue-events" "18" "200") 0))
    (should (eql (brix-si-cmd p "standin-queue-event" "20") 0))
    (should (null (brix-video-mpv--native-poll-events p)))
    (should (eql (brix-si-get p "standin-queued-events") 73))
    (should (equal (brix-video-mpv--native-poll-events p) '((:event seek))))
    (should (eql (brix-si-get p "standin-queued-events") 0))))

(ert-deftest brix-si-poll-reports-its-kinds-in-order ()
  "Reported kinds come back oldest first; every other id is consumed silently."
  (brix-test-with-native-player p
    (dolist (id '(6 2 3 4 5 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 99 1 6))
      (should (eql (brix-si-cmd p "standin-queue-event" (number-to-string id)) 0)))
    ;; Shutdown is reported like the others and polling goes on after it.
    (should (equal (brix-video-mpv--native-poll-events p)
                   '((:event start-file) (:event file-loaded) (:event video-reconfig)
                     (:event seek) (:event playback-restart) (:event shutdown)
                     (:event start-file))))
    (should (eql (brix-si-get p "standin-queued-events") 0))
    ;; The stand-in's loadfile queues what libmpv sends for a new file.
    (should (eql (brix-si-cmd p "loadfile" "x.mkv") 0))
    (should (equal (brix-video-mpv--native-poll-events p)
                   '((:event start-file) (:event file-loaded) (:event video-reconfig)
                     (:event playback-restart))))))

(ert-deftest brix-si-poll-stops-at-an-empty-answer ()
  "A NONE event or no event at all ends the call; what follows waits."
  (brix-test-with-native-player p
    (dolist (stop '("0" "null"))
      (ert-info (stop)
        (should (eql (brix-si-cmd p "standin-queue-event" "6") 0))
        (should (eql (brix-si-cmd p "standin-queue-event" stop) 0))
        (should (eql (brix-si-cmd p "standin-queue-event" "20") 0))
        (should (equal (brix-video-mpv--native-poll-events p) '((:event start-file))))
        (should (equal (brix-video-mpv--native-poll-events p) '((:event seek))))))))

(ert-deftest brix-si-end-file-reasons-and-errors ()
  "Each reason and error of an end-file event, and one without data."
  (brix-test-with-native-player p
    (let ((failed (brix-si-error-text p -13))
          (unknown (brix-si-error-text p -21)))
      (should (equal failed "loading failed"))
      (dolist (case `((("0") eof nil) (("1") other nil) (("2") stop nil)
                      (("3") quit nil) (("4") error nil) (("5") redirect nil)
                      (("-1") other nil) (("6") other nil) (("2147483647") other nil)
                      (("nodata") other nil)
                      (("0" "-13") eof nil) (("1" "-13") other nil) (("2" "-13") stop nil)
                      (("4" "-13") error ,failed) (("4" "-21") error ,unknown)
                      (("4" "0") error nil) (("4" "7") error nil)
                      ;; A libmpv without text for the code.
                      (("4" "-999") error nil)))
        (ert-info ((format "end-file %S" (car case)))
          (should (eql (apply #'brix-si-cmd p "standin-queue-event" "7" (car case)) 0))
          (should (equal (brix-video-mpv--native-poll-events p)
                         `((:event end-file :reason ,(nth 1 case) :error ,(nth 2 case))))))))))

(ert-deftest brix-si-poll-destroyed-player ()
  "A destroyed player polls nil."
  (let ((p (brix-video-mpv--native-create)))
    (should (eql (brix-si-cmd p "standin-queue-event" "6") 0))
    (brix-video-mpv--native-destroy p)
    (should (null (brix-video-mpv--native-poll-events p)))))

;;;; Node conversion

(defun brix-si-nan-p (x) (and (floatp x) (isnan x)))

(defun brix-si-depth (v)
  "How many single-element lists wrap the innermost value of V, and that value."
  (let ((n 0))
    (while (and (consp v) (null (cdr v)))
      (setq v (car v) n (1+ n)))
    (cons n v)))

(ert-deftest brix-si-node-catalogue ()
  "Every node format converts to its Lisp value, and every node is released."
  (brix-test-with-native-player p
    (let ((before (brix-si-live-nodes p)))
      (dolist (case `(("none" nil) ("node" nil) ("bad-format" nil)
                      ("string" "caf\u00e9 \u2713") ("string-null" nil)
                      ("osd-string" "osd text")
                      ("flag-true" t) ("flag-false" nil) ("flag-two" t)
                      ("int64" -9007199254740993)
                      ("int64-min" -9223372036854775808)
                      ("int64-max" 9223372036854775807)
                      ("double" -0.125) ("double-inf" 1.0e+INF)
                      ("double-nan" nil ,#'brix-si-nan-p)
                      ("array" (1 "two" (("k" . t))))
                      ("array-empty" nil) ("array-negative" nil) ("array-null-list" nil)
                      ("map" (("first" . 1) ("second" . "2") ("third" . 3.5)))
                      ("map-empty" nil)
                      ("map-null-key" ((nil . 1) ("b" . 2)))
                      ("map-false-flag" (("off")))
                      ("map-none-value" (("nothing")))
                      ("bytes" "\0A\377\n\200")
                      ("bytes-empty" "")
                      ("bytes-null-data" nil) ("bytes-null" nil)))
        (ert-info ((car case))
          (let ((v (brix-si-get p (concat "standin-node/" (car case)))))
            (if (nth 2 case)
                (should (funcall (nth 2 case) v))
              (should (equal v (nth 1 case))))
            (when (stringp v)
              (should (eq (multibyte-string-p v)
                          (not (string-prefix-p "bytes" (car case))))))
            (should (eql (brix-si-live-nodes p) before)))))
      ;; Nesting keeps every level, down to the innermost value.
      (dolist (depth '(1 200 5000))
        (ert-info ((format "deep/%d" depth))
          (should (equal (brix-si-depth (brix-si-get p (format "standin-node/deep/%d" depth)))
                         (cons depth 42)))))
      (should (eql (brix-si-live-nodes p) before))
      (should (eql (brix-si-get p "standin-bad-frees") 0)))))

(ert-deftest brix-si-node-order-first-to-last ()
  "Long arrays and maps come out whole and in libmpv's order."
  (brix-test-with-native-player p
    (let* ((words (cons "ignore" (mapcar #'number-to-string (number-sequence 1 63))))
           (before (brix-si-live-nodes p)))
      (should (eql (brix-video-mpv--native-command p words) 0))
      (should (equal (brix-si-get p "standin-last-command") words))
      (should (equal (brix-si-get p "standin-last-command-length") 64))
      ;; A map set by the module's own options, first and last included.
      (let ((opts (brix-si-get p "standin-options")))
        (should (equal (car opts) '("vo" . "libmpv")))
        (should (equal (assoc "audio-client-name" opts)
                       '("audio-client-name" . "BRIX Video Player")))
        (should (equal (mapcar #'car opts)
                       '("vo" "hwdec" "video-timing-offset" "idle" "keep-open" "osc"
                         "osd-level" "terminal" "config" "input-default-bindings"
                         "input-vo-keyboard" "sub-auto" "ytdl" "audio-client-name"))))
      (should (eql (brix-si-live-nodes p) before)))))

;;;; Properties

(ert-deftest brix-si-get-property-selectors ()
  "Each selector asks libmpv for its format; anything else asks for a node."
  (brix-test-with-native-player p
    (should (eq (brix-video-mpv--native-set-property p "my-int" 7) t))
    (let ((before (brix-si-live-nodes p)))
      (dolist (case '((nil 7) (node 7) (int 7) (float 7.0) (string "7") (bool nil)
                      ("int" 7) (3 7) (other 7)))
        (ert-info ((format "%S" (car case)))
          (should (equal (brix-si-get p "my-int" (car case)) (cadr case)))))
      (should (equal (brix-video-mpv--native-get-property p "my-int") 7))
      (should (eql (brix-si-live-nodes p) before)))
    ;; Whatever libmpv refuses reads as nil, with every selector.
    (dolist (sel '(nil string bool int float))
      (ert-info ((format "refused as %S" sel))
        (should (null (brix-si-get p "no-such-property" sel)))
        (should (null (brix-si-get p "standin-fail/-10" sel)))))))

(ert-deftest brix-si-set-property-formats ()
  "Each Lisp value reaches libmpv in its own format."
  (brix-test-with-native-player p
    (dolist (case '((nil 3 "typed" nil) (t 3 "typed" t)
                    (3 4 "typed" 3) (-5 4 "typed" -5)
                    (9223372036854775807 4 "typed" 9223372036854775807)
                    (2.5 5 "typed" 2.5) (-0.0 5 "typed" -0.0)
                    ("str" 1 "string" "str") ("" 1 "string" "")
                    ("caf\u00e9" 1 "string" "caf\u00e9")))
      (ert-info ((format "%S" (car case)))
        (should (eq (brix-video-mpv--native-set-property p "my-prop" (car case)) t))
        (let ((set (brix-si-get p "standin-last-set")))
          (should (equal (cdr (assoc "name" set)) "my-prop"))
          (should (equal (cdr (assoc "format" set)) (nth 1 case)))
          (should (equal (cdr (assoc "via" set)) (nth 2 case)))
          (should (equal (cdr (assoc "value" set)) (nth 3 case))))))
    ;; libmpv's refusal comes back as its code and text.
    (should (equal (brix-video-mpv--native-set-property p "standin-fail/-10" 1)
                   (cons -10 (brix-si-error-text p -10))))
    (should (equal (brix-video-mpv--native-set-property p "standin-fail/-999" "x")
                   '(-999)))))

(ert-deftest brix-si-set-property-refuses-other-values ()
  "Values that are no flag, number or string make no libmpv call."
  (brix-test-with-native-player p
    (should (eq (brix-video-mpv--native-set-property p "my-prop" 1) t))
    (dolist (value (list 'foo :kw [1 2] '("a") (make-hash-table)))
      (ert-info ((format "%S" value))
        (should-error (brix-video-mpv--native-set-property p "my-prop" value)
                      :type 'wrong-type-argument)
        (should (equal (cdr (assoc "value" (brix-si-get p "standin-last-set"))) 1))))
    ;; An integer beyond 64 bits is the host's overflow error.
    (should-error (brix-video-mpv--native-set-property p "my-prop" (expt 2 64))
                  :type 'overflow-error)))

;;;; Commands

(ert-deftest brix-si-command-lengths ()
  "1 to 64 words reach libmpv; 0 or 65 do not."
  (brix-test-with-native-player p
    (let ((words (lambda (n) (cons "ignore" (make-list (1- n) "w")))))
      (should (eql (brix-video-mpv--native-command p (funcall words 1)) 0))
      (should (eql (brix-si-get p "standin-last-command-length") 1))
      (should (eql (brix-video-mpv--native-command p (funcall words 64)) 0))
      (should (eql (brix-si-get p "standin-last-command-length") 64))
      (let ((calls (brix-si-get p "standin-command-calls")))
        (dolist (bad (list nil (funcall words 65) (funcall words 1000)))
          (ert-info ((format "%d words" (length bad)))
            (should (equal (brix-video-mpv--native-command p bad)
                           '(-4 . "invalid command length")))))
        (should (eql (brix-si-get p "standin-command-calls") calls)))
      ;; Words arrive as they are, empty and non-ASCII ones included.
      (should (eql (brix-si-cmd p "ignore" "" "caf\u00e9 \u2713") 0))
      (should (equal (brix-si-get p "standin-last-command")
                     '("ignore" "" "caf\u00e9 \u2713"))))))

(ert-deftest brix-si-command-results ()
  "0 for success, libmpv's code and text for a refusal."
  (brix-test-with-native-player p
    (dolist (case '((("standin-error" "0") 0)
                    (("standin-error" "5") 0)
                    (("standin-error" "-12") (-12 . "command failed"))
                    (("standin-error" "-1") (-1 . "event queue full"))
                    (("standin-error" "-999") (-999))
                    (("no-such-command") (-4 . "invalid parameter"))))
      (ert-info ((format "%S" (car case)))
        (should (equal (brix-video-mpv--native-command p (car case)) (cadr case)))))))

(ert-deftest brix-si-destroyed-player ()
  "A destroyed player: command answers uninitialized, the others nil."
  (let ((p (brix-video-mpv--native-create)))
    (should (eq (brix-video-mpv--native-destroy p) t))
    (should (equal (brix-si-cmd p "ignore") '(-3 . "uninitialized")))
    (should (equal (brix-video-mpv--native-command p nil) '(-3 . "uninitialized")))
    (should (null (brix-video-mpv--native-set-property p "pause" t)))
    (should (null (brix-si-get p "standin-live-handles" 'int)))
    (should (null (brix-si-get p "standin-live-handles")))))

(ert-deftest brix-si-wrong-types-are-host-errors ()
  "Arguments of the wrong type reach Lisp as the host's own errors."
  (brix-test-with-native-player p
    (let ((calls (brix-si-get p "standin-command-calls"))
          (circular (list "ignore" "a")))
      (setcdr (cdr circular) circular)
      (dolist (case `((("ignore" 42) wrong-type-argument)
                      ((42 "ignore") wrong-type-argument)
                      (("ignore" sym "x") wrong-type-argument)
                      (42 wrong-type-argument)
                      (("ignore" . "x") wrong-type-argument)
                      (,circular circular-list)))
        (ert-info ((format "command %S" (car case)))
          (should-error (brix-video-mpv--native-command p (car case))
                        :type (cadr case))))
      (should (eql (brix-si-get p "standin-command-calls") calls)))
    (dolist (name '(pause 42 nil))
      (ert-info ((format "property name %S" name))
        (should-error (brix-video-mpv--native-set-property p name 1)
                      :type 'wrong-type-argument)
        (should-error (brix-video-mpv--native-get-property p name)
                      :type 'wrong-type-argument)))
    ;; Something that is no player at all.
    (dolist (fn (list (lambda (x) (brix-video-mpv--native-command x '("ignore")))
                      (lambda (x) (brix-video-mpv--native-set-property x "a" 1))
                      (lambda (x) (brix-video-mpv--native-get-property x "a"))
                      #'brix-video-mpv--native-poll-events))
      (should-error (funcall fn "not a player") :type 'wrong-type-argument))))

;;; standin-player-tests.el ends here
