;;; wakeup-real-tests.el --- observed properties and the wake-up pipe with Debian's libmpv  -*- lexical-binding: t -*-

;; A software player of the system's libmpv plays lavfi test sources; Lisp
;; learns of its events and frames only from the wake-up pipe's filter.

;;; Code:

(require 'brix-test)

(defconst brix-wr-clip "av://lavfi:testsrc=size=160x120:rate=25:duration=%s"
  "A synthetic clip; format with its duration in seconds.")

(defun brix-wr-pipe (player log)
  "A pipe process that, on each byte, takes PLAYER's events and ring frame.
The bytes read, events and takes are pushed on LOG's car, newest first."
  (make-pipe-process
   :name "brix-wr-wake" :noquery t :coding 'binary
   :filter (lambda (_proc text)
             (push (cons :bytes (length text)) (car log))
             (dolist (e (brix-video-mpv--native-poll-events player))
               (push e (car log)))
             (let ((take (brix-video-mpv--native-async-take player)))
               (when take (push (cons :frame (nth 2 take)) (car log)))))))

(defun brix-wr-timers ()
  "The active timers, but Emacs's own undo boundary timer."
  (cl-remove 'undo-auto--boundary-timer timer-list :key #'timer--function))

(defun brix-wr-seen (log pred)
  "Non-nil when an entry of LOG's car satisfies PRED."
  (cl-find-if pred (car log)))

(defun brix-wr-wait (pipe log pred &optional timeout)
  "Read PIPE until LOG holds an entry satisfying PRED, for at most TIMEOUT seconds."
  (let ((deadline (+ (float-time) (or timeout 20))))
    (while (and (not (brix-wr-seen log pred)) (< (float-time) deadline))
      (accept-process-output pipe 0.1))
    (brix-wr-seen log pred)))

(defun brix-wr-change (name)
  "A predicate matching a property-change of NAME."
  (lambda (e) (and (eq (plist-get e :event) 'property-change)
                   (equal (plist-get e :name) name))))

(ert-deftest brix-wr-events-frames-and-changes-come-through-the-pipe ()
  "With no timer and no poll of our own, the pipe's filter sees it all."
  (skip-unless (not (brix-test-under-valgrind-p)))
  (let* ((p (brix-video-mpv--native-create '(("ao" . "null"))))
         (dir (brix-test-make-dir "wr-pipe"))
         (log (list nil))
         (timers (brix-wr-timers))
         (pipe (brix-wr-pipe p log)))
    (unwind-protect
        (progn
          (dolist (prop '(("pause" . bool) ("duration" . float) ("media-title" . string)
                          ("track-list" . node) ("eof-reached" . bool)))
            (should (eq (brix-video-mpv--native-observe-property p (car prop) (cdr prop)) t)))
          (should (eq (brix-video-mpv--native-async-start p (expand-file-name "f" dir) 32 24) t))
          (should (eq (brix-video-mpv--native-notify p pipe) t))
          (should (eql (brix-video-mpv--native-command p (list "loadfile" (format brix-wr-clip 2))) 0))
          (should (brix-wr-wait pipe log (lambda (e) (equal e '(:event file-loaded)))))
          (should (brix-wr-wait pipe log (lambda (e) (eq (car e) :frame))))
          (should (brix-wr-wait pipe log (lambda (e) (and (funcall (brix-wr-change "duration") e)
                                                           (floatp (plist-get e :data))
                                                           (> (plist-get e :data) 0)))))
          (let ((tracks (plist-get (brix-wr-seen
                                    log (lambda (e) (and (funcall (brix-wr-change "track-list") e)
                                                         (plist-get e :data))))
                                   :data)))
            (should (equal (cdr (assoc "type" (car tracks))) "video")))
          ;; Pausing is a change the filter hears of.
          (should (eq (brix-video-mpv--native-set-property p "pause" t) t))
          (should (brix-wr-wait pipe log (lambda (e) (and (funcall (brix-wr-change "pause") e)
                                                           (eq (plist-get e :data) t)))))
          (should (eq (brix-video-mpv--native-set-property p "pause" nil) t))
          ;; The clip plays to its end: the last frames and eof-reached too.
          (should (brix-wr-wait pipe log (lambda (e) (and (funcall (brix-wr-change "eof-reached") e)
                                                           (eq (plist-get e :data) t)))))
          (should (> (cdr (brix-wr-seen log (lambda (e) (eq (car e) :frame)))) 10))
          ;; Nothing of ours ran on a timer.
          (should (equal (brix-wr-timers) timers)))
      (delete-process pipe)
      (brix-video-mpv--native-destroy p))))

(ert-deftest brix-wr-deleted-pipe-and-destroyed-player-leave-nothing-running ()
  "A deleted pipe process harms a playing player in nothing; destroying it
leaves no process and no timer behind."
  (skip-unless (not (brix-test-under-valgrind-p)))
  (let* ((processes (process-list))
         (timers (brix-wr-timers))
         (p (brix-video-mpv--native-create '(("ao" . "null"))))
         (dir (brix-test-make-dir "wr-deleted"))
         (log (list nil))
         (pipe (brix-wr-pipe p log)))
    (should (eq (brix-video-mpv--native-async-start p (expand-file-name "f" dir) 32 24) t))
    (should (eq (brix-video-mpv--native-notify p pipe) t))
    (should (eql (brix-video-mpv--native-command p (list "loadfile" (format brix-wr-clip 3))) 0))
    (should (brix-wr-wait pipe log (lambda (e) (eq (car e) :frame))))
    (delete-process pipe)
    ;; Frames and events go on; the writes find no reader and do no harm.
    (let ((seen nil))
      (should (brix-test-wait-until
               (progn (setq seen (append seen (brix-video-mpv--native-poll-events p)))
                      (brix-video-mpv--native-async-take p))))
      (should (eql (brix-video-mpv--native-command p '("seek" "1" "absolute")) 0))
      (should (brix-test-wait-until
               (progn (setq seen (append seen (brix-video-mpv--native-poll-events p)))
                      (member '(:event seek) seen)))))
    ;; A second pipe, then the player destroyed while it plays.
    (let* ((log2 (list nil))
           (pipe2 (brix-wr-pipe p log2)))
      (should (eq (brix-video-mpv--native-notify p pipe2) t))
      (should (brix-wr-wait pipe2 log2 (lambda (e) (eq (car e) :frame))))
      (brix-video-mpv--native-destroy p)
      ;; Bytes written before the destroy are read; none may follow.
      (while (accept-process-output pipe2 0))
      (setcar log2 nil)
      (accept-process-output pipe2 0.3)
      (should (null (car log2)))
      (delete-process pipe2))
    (should (equal (process-list) processes))
    (should (equal (brix-wr-timers) timers))
    (should (null (directory-files dir nil "\\.tif\\'")))))

;;; wakeup-real-tests.el ends here
