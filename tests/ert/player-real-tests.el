;;; player-real-tests.el --- commands, properties and events with Debian's libmpv  -*- lexical-binding: t -*-

;; A software player of the system's libmpv plays lavfi test sources (no
;; media files, no audio device); every wait has a deadline.

;;; Code:

(require 'brix-test)
(require 'json)

(defconst brix-real-clip "av://lavfi:testsrc=size=320x240:rate=25:duration=%s"
  "A synthetic clip; format with its duration in seconds.")

(defmacro brix-real-with-player (var options &rest body)
  "Bind VAR to a player created with OPTIONS (plus a null audio output) for BODY."
  (declare (indent 2))
  `(let ((,var (brix-video-mpv--native-create
                (append ,options '(("ao" . "null"))))))
     (should (eq (type-of ,var) (quote user-ptr)))
     (unwind-protect (progn ,@body)
       (brix-video-mpv--native-destroy ,var))))

(defun brix-real-events-until (player event &optional timeout)
  "Poll PLAYER until an EVENT (a symbol) has arrived; return all events, in order."
  (let ((seen nil))
    (brix-test-wait-until
     (progn (setq seen (append seen (brix-video-mpv--native-poll-events player)))
            (cl-find event seen :key (lambda (e) (plist-get e :event))))
     timeout)
    seen))

(defun brix-real-load (player seconds)
  "Load a clip of SECONDS into PLAYER and wait until libmpv says it is loaded."
  (should (eql (brix-video-mpv--native-command
                player (list "loadfile" (format brix-real-clip seconds)))
               0))
  (should (member '(:event file-loaded) (brix-real-events-until player 'file-loaded))))

(defun brix-real-same-as-json (ours theirs)
  "Non-nil when OURS (node data) holds what THEIRS (libmpv's JSON text, parsed) holds.
Map keys are compared as names and in order; floats within printing precision."
  (cond ((and (consp theirs) (consp (car theirs)) (symbolp (caar theirs)))
         (and (= (length ours) (length theirs))
              (cl-every (lambda (o th)
                          (and (consp o) (equal (car o) (symbol-name (car th)))
                               (brix-real-same-as-json (cdr o) (cdr th))))
                        ours theirs)))
        ((consp theirs)
         (and (listp ours) (= (length ours) (length theirs))
              (cl-every #'brix-real-same-as-json ours theirs)))
        ((floatp theirs) (and (floatp ours) (< (abs (- ours theirs)) 1e-5)))
        (t (equal ours theirs))))

(ert-deftest brix-real-events-arrive-oldest-first ()
  "Playing a clip to its end reports libmpv's events in order, as property lists."
  (brix-real-with-player p '(("keep-open" . "no"))
    (should (null (brix-video-mpv--native-poll-events p)))
    (should (eql (brix-video-mpv--native-command
                  p (list "loadfile" (format brix-real-clip 1)))
                 0))
    (let* ((events (brix-real-events-until p 'end-file))
           (names (mapcar (lambda (e) (plist-get e :event)) events)))
      (ert-info ((format "%S" events))
        (dolist (e events)
          (should (memq (plist-get e :event)
                        '(start-file file-loaded video-reconfig playback-restart
                                     end-file seek shutdown))))
        ;; Each step after the one before it.
        (should (equal (cl-remove-if-not
                        (lambda (n) (memq n '(start-file file-loaded playback-restart end-file)))
                        (cl-remove-duplicates names :from-end t))
                       '(start-file file-loaded playback-restart end-file)))
        (should (memq 'video-reconfig names))
        (should (< (cl-position 'file-loaded names) (cl-position 'video-reconfig names)))
        (should (equal (car (last events)) '(:event end-file :reason eof :error nil)))))
    ;; The queue was drained by the calls above.
    (should (null (brix-video-mpv--native-poll-events p)))))

(ert-deftest brix-real-properties-by-selector ()
  "Each selector reads the property in its own format."
  (brix-real-with-player p '(("pause" . "yes"))
    (brix-real-load p 5)
    (dolist (case '((nil 320) (node 320) (int 320) (float 320.0) (string "320")
                    ("int" 320) (other-symbol 320)))
      (ert-info ((format "width as %S" (car case)))
        (should (equal (brix-video-mpv--native-get-property p "width" (car case))
                       (cadr case)))))
    (should (eq (brix-video-mpv--native-get-property p "pause" 'bool) t))
    (should (eq (brix-video-mpv--native-get-property p "pause") t))
    (should (equal (brix-video-mpv--native-get-property p "pause" 'string) "yes"))
    ;; A map as an alist in libmpv's order; nested in a list for track-list.
    (dolist (name '("video-params" "track-list"))
      (ert-info (name)
        (let ((ours (brix-video-mpv--native-get-property p name))
              (theirs (json-parse-string
                       (brix-video-mpv--native-get-property p name 'string)
                       :object-type 'alist :array-type 'list
                       :false-object nil :null-object nil)))
          (should (consp ours))
          (should (brix-real-same-as-json ours theirs)))))
    (let ((track (car (brix-video-mpv--native-get-property p "track-list"))))
      (should (equal (car track) '("id" . 1)))
      (should (equal (assoc "type" track) '("type" . "video")))
      (should (equal (assoc "demux-w" track) '("demux-w" . 320)))
      ;; A false flag keeps its key, with nil as value.
      (should (equal (assoc "external" track) '("external"))))
    ;; An empty map is nil.
    (should (null (brix-video-mpv--native-get-property p "metadata")))))

(ert-deftest brix-real-set-property ()
  "Flags, numbers and strings reach libmpv and read back."
  (brix-real-with-player p '(("pause" . "yes"))
    (brix-real-load p 5)
    (should (eq (brix-video-mpv--native-set-property p "pause" nil) t))
    (should (null (brix-video-mpv--native-get-property p "pause" 'bool)))
    (should (eq (brix-video-mpv--native-set-property p "pause" t) t))
    (should (eq (brix-video-mpv--native-get-property p "pause" 'bool) t))
    (dolist (case '((2.5 2.5) (3 3.0) ("1.5" 1.5)))
      (ert-info ((format "speed %S" (car case)))
        (should (eq (brix-video-mpv--native-set-property p "speed" (car case)) t))
        (should (equal (brix-video-mpv--native-get-property p "speed" 'float)
                       (cadr case)))))
    (should (eq (brix-video-mpv--native-set-property p "title" "vidéo \"1\"") t))
    (should (equal (brix-video-mpv--native-get-property p "title" 'string) "vidéo \"1\""))
    (should (eq (brix-video-mpv--native-set-property p "loop-file" "inf") t))
    (should (equal (brix-video-mpv--native-get-property p "loop-file" 'string) "inf"))))

(ert-deftest brix-real-libmpv-refusals ()
  "What libmpv refuses comes back as its own code and text."
  (brix-real-with-player p nil
    (dolist (case `(("unknown command"
                     ,(brix-video-mpv--native-command p '("no-such-command"))
                     (-4 . "invalid parameter"))
                    ("unknown property"
                     ,(brix-video-mpv--native-set-property p "no-such-property" 1)
                     (-8 . "property not found"))
                    ("value libmpv cannot parse"
                     ,(brix-video-mpv--native-set-property p "speed" "fast")
                     nil)))
      (ert-info ((car case))
        (let ((pair (nth 1 case)))
          (should (consp pair))
          (should (integerp (car pair)))
          (should (< (car pair) 0))
          (should (stringp (cdr pair)))
          (should (> (length (cdr pair)) 0))
          (when (nth 2 case) (should (equal pair (nth 2 case)))))))
    (dolist (sel '(nil string bool int float))
      (ert-info ((format "unknown property as %S" sel))
        (should (null (brix-video-mpv--native-get-property p "no-such-property" sel)))))
    ;; A command libmpv accepts answers 0, not t.
    (should (eql (brix-video-mpv--native-command p '("stop")) 0))))

(ert-deftest brix-real-alist-overrides-fixed-options ()
  "Options given to create win over the module's fixed ones."
  (brix-real-with-player p '(("hwdec" . "no") ("keep-open" . "no"))
    (should (equal (brix-video-mpv--native-get-property p "hwdec" 'string) "no"))
    (should (equal (brix-video-mpv--native-get-property p "keep-open" 'string) "no"))
    ;; Untouched fixed options stay as the module sets them.
    (should (equal (brix-video-mpv--native-get-property p "idle" 'string) "yes")))
  (brix-real-with-player p nil
    (should (equal (brix-video-mpv--native-get-property p "hwdec" 'string) "auto-copy"))))

(ert-deftest brix-real-destroyed-player ()
  "After destroy, commands answer uninitialized and the rest nil."
  (let ((p (brix-video-mpv--native-create '(("ao" . "null")))))
    (should (eq (brix-video-mpv--native-destroy p) t))
    (should (equal (brix-video-mpv--native-command p '("stop")) '(-3 . "uninitialized")))
    (should (null (brix-video-mpv--native-set-property p "pause" t)))
    (should (null (brix-video-mpv--native-get-property p "pause" 'bool)))
    (should (null (brix-video-mpv--native-poll-events p)))))

;;;; Hostile callers and odd text

(ert-deftest brix-real-destroyed-by-a-finalizer-inside-a-call ()
  "A finalizer that destroys the player, run by a garbage collection inside
`command' or `poll-events' (while the module calls `length', `car', `cons',
...), makes the call answer as for a destroyed player; libmpv is never handed
the handle that went (it would crash).  Each round has a fresh player and a
fresh finalizer, and conses enough for collections to come often."
  ;; Under a preloaded sanitizer (LD_PRELOAD) Emacs's own collector, which
  ;; reads the whole C stack, trips over the instrumented module's stack
  ;; redzones: a report about Emacs, not the module.  The stand-in suite's
  ;; advice-driven test covers the same paths there.
  (skip-unless (member (getenv "LD_PRELOAD") '(nil "")))
  (let ((child
         (brix-test-child
          '((setq gc-cons-threshold 1000)
            (let ((collected 0) (odd nil))
              (dotimes (round 30)
                (let ((p (brix-video-mpv--native-create '(("ao" . "null")))))
                  (make-finalizer (lambda ()
                                    (setq collected (1+ collected))
                                    (brix-video-mpv--native-destroy p)))
                  (dotimes (_ 10)
                    (let ((a (if (zerop (% round 2))
                                 (brix-video-mpv--native-command
                                  p (cons "set" (cons "volume" (nthcdr 20000 (make-list 20001 "50")))))
                               (brix-video-mpv--native-command p '("stop"))
                               (brix-video-mpv--native-poll-events p))))
                      (unless (or (member a '(0 (-3 . "uninitialized") nil))
                                  (and (consp a) (plist-get (car a) :event)))
                        (push a odd))))
                  (brix-video-mpv--native-destroy p)))
              (list (> collected 0) odd)))
          '("BRIX_VIDEO_MPV_LIBRARY="))))
    (should (equal child '(0 . (t nil))))))

(ert-deftest brix-real-failed-argument-changes-nothing ()
  "A value that does not convert signals and leaves the property as it was."
  (brix-real-with-player p nil
    (should (eq (brix-video-mpv--native-set-property p "volume" 50) t))
    (should-error (brix-video-mpv--native-set-property p "volume" (expt 2 70))
                  :type 'overflow-error)
    (should (equal (brix-video-mpv--native-get-property p "volume" 'float) 50.0))))

(ert-deftest brix-real-text-that-is-not-utf8 ()
  "A title of Latin-1 bytes reads back with its bytes, as a string or a node,
and inside the map of a node; UTF-8 text is plain text."
  (brix-real-with-player p nil
    (let ((latin (unibyte-string ?a ?b #xe9 ?c ?d)))
      (should (eq (brix-video-mpv--native-set-property p "title" latin) t))
      (dolist (sel '(string nil))
        (ert-info ((format "%S" sel))
          (let ((got (brix-video-mpv--native-get-property p "title" sel)))
            (should (stringp got))
            (should (equal (encode-coding-string got 'utf-8-unix) latin)))))
      ;; Inside a map: a playlist entry named by a Latin-1 file name
      ;; (appended, not played: the file need not exist).
      (let ((name (unibyte-string ?/ ?n ?o ?/ ?c ?a ?f #xe9 ?. ?m ?k ?v)))
        (should (eql (brix-video-mpv--native-command p (list "loadfile" name "append")) 0))
        (let ((entry (car (brix-video-mpv--native-get-property p "playlist"))))
          (should (equal (encode-coding-string (cdr (assoc "filename" entry)) 'utf-8-unix)
                         name)))))
    (should (eq (brix-video-mpv--native-set-property p "title" "café ✓
") t))
    (should (equal (brix-video-mpv--native-get-property p "title") "café ✓
"))))

;;; player-real-tests.el ends here
