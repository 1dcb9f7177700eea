;;; standin-observe-tests.el --- observed properties and the wake-up pipe, against the stand-in  -*- lexical-binding: t -*-

;; Observed properties come back from poll-events as property-change
;; events; the wake-up pipe tells Lisp when to poll.  The stand-in queues a
;; change for each observation and each later set, and calls the wake-up
;; callback from its own threads on demand.

;;; Code:

(require 'brix-test)


(defun brix-obs-get (p name &optional type)
  (brix-video-mpv--native-get-property p name type))

(defun brix-obs-changes (events)
  "The (NAME . DATA) of each property-change in EVENTS, in order."
  (delq nil (mapcar (lambda (e)
                      (and (eq (plist-get e :event) 'property-change)
                           (cons (plist-get e :name) (plist-get e :data))))
                    events)))

;;;; Observed properties

(ert-deftest brix-obs-values-arrive-in-order-in-every-format ()
  "The first value on observing, then each change, converted as get-property does."
  (brix-test-with-native-player p
    ;; Values set before observing: typed sets of each kind, and a string.
    (should (eq (brix-video-mpv--native-set-property p "f" 1.5) t))
    (should (eq (brix-video-mpv--native-set-property p "i" 42) t))
    (should (eq (brix-video-mpv--native-set-property p "b" t) t))
    (should (eq (brix-video-mpv--native-set-property p "s" "caf\u00e9") t))
    (let ((cases '(("f" float 1.5) ("i" int 42) ("i" float 42.0) ("b" bool t)
                   ("s" string "caf\u00e9") ("i" string "42") ("b" node t)
                   ("standin-node/map" node (("first" . 1) ("second" . "2") ("third" . 3.5)))
                   ("standin-node/array" nil nil) ("s" none nil)
                   ("missing" int nil) ("s" int nil))))
      (dolist (c cases)
        (should (eq (brix-video-mpv--native-observe-property p (nth 0 c) (nth 1 c)) t)))
      (should (equal (brix-obs-changes (brix-video-mpv--native-poll-events p))
                     (mapcar (lambda (c) (cons (nth 0 c) (nth 2 c))) cases))))
    ;; FORMAT left out is a node.
    (should (eq (brix-video-mpv--native-observe-property p "standin-node/int64") t))
    (should (equal (brix-obs-changes (brix-video-mpv--native-poll-events p))
                   '(("standin-node/int64" . -9007199254740993))))
    ;; Later changes, in the order they were made, one per observation.
    (brix-video-mpv--native-set-property p "b" nil)
    (brix-video-mpv--native-set-property p "f" 2.25)
    (brix-video-mpv--native-command p '("set" "i" "7"))
    (should (equal (brix-obs-changes (brix-video-mpv--native-poll-events p))
                   '(("b" . nil) ("b" . nil) ("f" . 2.25)
                     ("i" . 7) ("i" . 7.0) ("i" . "7"))))
    (should (equal (brix-video-mpv--native-poll-events p) nil))
    ;; Other events keep their place among the changes.
    (brix-video-mpv--native-command p '("seek" "1"))
    (brix-video-mpv--native-set-property p "f" 3.0)
    (should (equal (brix-video-mpv--native-poll-events p)
                   '((:event seek) (:event playback-restart)
                     (:event property-change :name "f" :data 3.0))))
    (should (eql (brix-obs-get p "standin-live-nodes" 'int) 0))))

(ert-deftest brix-obs-unobserved-player-sees-no-property-change ()
  "A player that observes nothing gets the events it always got."
  (brix-test-with-native-player p
    (brix-video-mpv--native-set-property p "f" 1.0)
    (brix-video-mpv--native-command p '("standin-queue-event" "22"))
    (brix-video-mpv--native-command p '("standin-queue-event" "20"))
    (should (equal (brix-video-mpv--native-poll-events p) '((:event seek))))
    ;; Once it observes, such a change is reported like the others.
    (should (eq (brix-video-mpv--native-observe-property p "f" 'float) t))
    (brix-video-mpv--native-command p '("standin-queue-event" "22"))
    (brix-video-mpv--native-command p '("standin-queue-event" "22" "nodata"))
    (should (equal (brix-video-mpv--native-poll-events p)
                   '((:event property-change :name "f" :data 1.0)
                     (:event property-change :name "standin-unasked" :data nil))))))

(ert-deftest brix-obs-refusals-and-dead-players ()
  "libmpv's refusal is a (CODE . MESSAGE); a dead player answers nil."
  (brix-test-with-native-player p
    (should (equal (brix-video-mpv--native-observe-property p "standin-fail/-9")
                   '(-9 . "property format not supported")))
    (should-error (brix-video-mpv--native-observe-property p 'pause)
                  :type 'wrong-type-argument))
  (let ((p (brix-video-mpv--native-create))
        (pipe (make-pipe-process :name "brix-obs-dead" :noquery t)))
    (brix-video-mpv--native-destroy p)
    (unwind-protect
        (progn
          (should (null (brix-video-mpv--native-observe-property p "pause" 'bool)))
          (should (null (brix-video-mpv--native-notify p pipe))))
      (delete-process pipe))))

(ert-deftest brix-obs-value-survives-the-player-destroyed-while-converting ()
  "Converting a change runs Lisp; a player destroyed there leaves the value intact."
  (let* ((p (brix-video-mpv--native-create))
         (fired nil)
         (kill (lambda (&rest _)
                 (unless fired
                   (setq fired t)
                   (brix-video-mpv--native-destroy p)))))
    (should (eq (brix-video-mpv--native-observe-property p "standin-node/array" 'node) t))
    (advice-add 'cons :before kill)
    (let ((events (unwind-protect (brix-video-mpv--native-poll-events p)
                    (advice-remove 'cons kill))))
      (should fired)
      ;; The call answers nil once its player is gone, and nothing crashed.
      (should (null events)))))

;;;; The wake-up pipe

(defun brix-obs-pipe (counter)
  "A pipe process whose filter adds the bytes it gets to COUNTER's car."
  (make-pipe-process :name "brix-obs-wake" :noquery t :coding 'binary
                     :filter (lambda (_proc text) (cl-incf (car counter) (length text)))))

(defun brix-obs-drain (pipe)
  "Read whatever PIPE holds now, without waiting."
  (while (accept-process-output pipe 0)))

(ert-deftest brix-obs-wakeups-are-coalesced-until-lisp-polls ()
  "One byte at once, then one per round of news: never more until Lisp polls."
  (brix-test-with-native-player p
    (let* ((bytes (list 0))
           (pipe (brix-obs-pipe bytes)))
      (unwind-protect
          (progn
            (should (eq (brix-video-mpv--native-notify p pipe) t))
            (should (brix-obs-get p "standin-wakeup-set" 'bool))
            (should (brix-test-wait-until (progn (brix-obs-drain pipe) (= (car bytes) 1))))
            ;; 200 wake-ups from another thread while Lisp does not poll.
            (should (eql (brix-video-mpv--native-command p '("standin-event-thread" "200")) 0))
            (should (brix-test-wait-until
                     (>= (brix-obs-get p "standin-queued-events" 'int) 200)))
            (brix-obs-drain pipe)
            (should (= (car bytes) 1))
            ;; A poll takes the news; the next wake-up writes again.
            (should (= (length (brix-video-mpv--native-poll-events p)) 128))
            (brix-video-mpv--native-set-property p "x" 1)
            (brix-video-mpv--native-command p '("seek" "1"))
            (should (brix-test-wait-until (progn (brix-obs-drain pipe) (= (car bytes) 2))))
            (brix-obs-drain pipe)
            (should (= (car bytes) 2))
            ;; nil stops the bytes and detaches the callback.
            (should (eq (brix-video-mpv--native-notify p nil) t))
            (should-not (brix-obs-get p "standin-wakeup-set" 'bool))
            (brix-video-mpv--native-poll-events p)
            (brix-video-mpv--native-command p '("seek" "1"))
            (brix-obs-drain pipe)
            (should (= (car bytes) 2)))
        (delete-process pipe)))))

(ert-deftest brix-obs-a-capped-poll-asks-to-be-called-again ()
  "A poll that stops at its cap with events left writes a byte for them.
libmpv wakes once for many events and may not wake again for those a poll
left; here none of the 300 queued events woke anyone.  Events the module
drops count toward the cap too, so Lisp cannot tell from the list."
  ;; (EVENT-ID LIST-LENGTHS): end-file is reported, idle dropped.
  (dolist (case '(("7" (128 128 44)) ("11" (0 0 0))))
    (brix-test-with-native-player p
      (let* ((bytes (list 0))
             (pipe (brix-obs-pipe bytes)))
        (unwind-protect
            (progn
              ;; Queued before the pipe exists: no wake-up reaches it.
              (should (eql (brix-video-mpv--native-command
                            p (list "standin-queue-events" (car case) "300"))
                           0))
              (should (eq (brix-video-mpv--native-notify p pipe) t))
              (should (brix-test-wait-until (progn (brix-obs-drain pipe) (= (car bytes) 1))))
              (let ((lengths (cadr case)))
                (dotimes (i 2)
                  (should (= (length (brix-video-mpv--native-poll-events p)) (nth i lengths)))
                  (should (brix-test-wait-until
                           (progn (brix-obs-drain pipe) (= (car bytes) (+ i 2))) 2)))
                ;; The poll that empties the queue asks for nothing more.
                (should (= (length (brix-video-mpv--native-poll-events p)) (nth 2 lengths))))
              (should (null (brix-video-mpv--native-poll-events p)))
              (brix-obs-drain pipe)
              (should (= (car bytes) 3)))
          (delete-process pipe))))))

(ert-deftest brix-obs-ring-frames-wake-lisp-without-timers ()
  "Each frame the ring writes wakes the filter, which takes it."
  (brix-test-with-native-player p
    (let* ((dir (brix-test-make-dir "obs-ring"))
           (taken nil)
           (pipe (make-pipe-process
                  :name "brix-obs-ring" :noquery t :coding 'binary
                  :filter (lambda (_proc _text)
                            (brix-video-mpv--native-poll-events p)
                            (let ((take (brix-video-mpv--native-async-take p)))
                              (when take (push (nth 2 take) taken)))))))
      (unwind-protect
          (progn
            (should (eq (brix-video-mpv--native-async-start p (expand-file-name "r" dir) 16 8) t))
            (should (eq (brix-video-mpv--native-notify p pipe) t))
            ;; 30 frames, 5 ms apart, from the stand-in's thread.
            (should (eql (brix-video-mpv--native-command p '("standin-update" "30" "5")) 0))
            (should (brix-test-wait-until
                     (progn (accept-process-output pipe 0.05)
                            (>= (or (car taken) 0) 10))))
            ;; Each take, all made by the filter, brought a frame not taken before.
            (should (equal taken (sort (delete-dups (copy-sequence taken)) #'>))))
        (delete-process pipe)))))

(ert-deftest brix-obs-deleted-pipe-and-destroyed-player ()
  "Wake-ups after the pipe process is deleted harm nothing; destroy stops them."
  (let* ((p (brix-video-mpv--native-create))
         (bytes (list 0))
         (pipe (brix-obs-pipe bytes))
         (handles (brix-obs-get p "standin-live-handles" 'int)))
    (should (eq (brix-video-mpv--native-notify p pipe) t))
    (delete-process pipe)
    ;; Writes to a pipe nobody reads: no SIGPIPE, no block, the player lives.
    (should (eql (brix-video-mpv--native-command p '("standin-event-thread" "50")) 0))
    (should (brix-test-wait-until (>= (brix-obs-get p "standin-queued-events" 'int) 50)))
    (brix-video-mpv--native-poll-events p)
    (brix-video-mpv--native-command p '("seek" "1"))
    (should (equal (brix-video-mpv--native-poll-events p)
                   '((:event seek) (:event playback-restart))))
    ;; A new pipe takes over; destroying the player while its thread still
    ;; wakes stops the bytes.
    (let* ((bytes2 (list 0))
           (pipe2 (brix-obs-pipe bytes2)))
      (unwind-protect
          (progn
            (should (eq (brix-video-mpv--native-notify p pipe2) t))
            (should (eql (brix-video-mpv--native-command p '("standin-event-thread" "100000" "1")) 0))
            (should (brix-test-wait-until (progn (brix-obs-drain pipe2) (>= (car bytes2) 1))))
            (brix-video-mpv--native-poll-events p)
            (brix-video-mpv--native-destroy p)
            (let ((after (progn (brix-obs-drain pipe2) (car bytes2))))
              (let ((q (brix-video-mpv--native-create)))
                (should (= (brix-obs-get q "standin-live-handles" 'int) handles))
                (brix-video-mpv--native-destroy q))
              (brix-obs-drain pipe2)
              (should (<= (- (car bytes2) after) 0))))
        (delete-process pipe2)))))

(ert-deftest brix-obs-library-without-the-optional-entry-points ()
  "A libmpv without observe and wake-up is still loaded: both answer nil."
  (skip-unless brix-test-standin-noobserve)
  (let ((child (brix-test-child
                '((let* ((p (brix-video-mpv--native-create))
                         (pipe (make-pipe-process :name "x" :noquery t)))
                    (prog1 (list (brix-video-mpv--native-observe-property p "pause" 'bool)
                                 (brix-video-mpv--native-notify p pipe)
                                 (brix-video-mpv--native-command p '("seek" "1"))
                                 (brix-video-mpv--native-set-property p "f" 2.0)
                                 (brix-video-mpv--native-poll-events p)
                                 (brix-video-mpv--native-get-property p "f" 'float))
                      (brix-video-mpv--native-destroy p))))
                (list (concat "BRIX_VIDEO_MPV_LIBRARY=" brix-test-standin-noobserve)))))
    (should (equal child '(0 . (nil nil 0 t ((:event seek) (:event playback-restart)) 2.0))))))


(ert-deftest brix-obs-ring-draws-a-resize-only-after-a-first-frame ()
  "Before libmpv gave a frame, a resize draws nothing (its picture would be
an empty black one); the first frame then comes at the new size."
  (brix-test-with-native-player p
    (let ((dir (brix-test-make-dir "obs-resize")))
      (should (eq (brix-video-mpv--native-async-start p (expand-file-name "r" dir) 16 8) t))
      (should (eq (brix-video-mpv--native-async-resize p 20 10) t))
      (should (brix-test-wait-until (>= (brix-obs-get p "standin-update-calls" 'int) 1)))
      (should (null (brix-video-mpv--native-async-take p)))
      (should (eql (brix-video-mpv--native-command p '("standin-update" "1")) 0))
      (let ((take (brix-test-wait-until (brix-video-mpv--native-async-take p))))
        (should take)
        (should (equal (cdr (assoc "w" (brix-obs-get p "standin-last-render"))) 20)))
      ;; From then on a resize draws again at once, as before.
      (should (eq (brix-video-mpv--native-async-resize p 24 12) t))
      (should (brix-test-wait-until
               (equal (cdr (assoc "w" (brix-obs-get p "standin-last-render"))) 24))))))

;;; standin-observe-tests.el ends here
