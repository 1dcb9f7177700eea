;;; standin-feed-tests.el --- the player buffer fed through the wake-up pipe, against the stand-in  -*- lexical-binding: t -*-

;; With a libmpv that observes properties and wakes Lisp, a player buffer
;; learns of events, changes and frames from its pipe process's filter: the
;; tests let Emacs read process output and never run the timer themselves.
;; The status interval is made an hour long, so that any timer that ran
;; would not have done what the tests see.

;;; Code:

(require 'brix-test)
(require 'brix-video-mpv)

(defmacro brix-fd-with-player (var &rest body)
  "Play a stand-in source in a new buffer bound to VAR, run BODY in it, kill it.
Images are pretended shown, as batch Emacs shows none."
  (declare (indent 1))
  `(cl-letf (((symbol-function 'display-images-p) (lambda (&rest _) t))
             ((symbol-function 'image-flush) #'ignore))
     (let ((brix-video-mpv-status-interval 3600))
       (brix-test-with-standin-buffer ,var "clip.mp4" ,@body))))

(defvar-local brix-fd--seen nil "Events the hook saw in this buffer.")

(defun brix-fd-events-seen ()
  "The kinds of event the current player buffer's hooks saw, newest first."
  brix-fd--seen)

(defun brix-fd-note-event (event)
  "Record EVENT's kind in the current buffer."
  (push (plist-get event :event) brix-fd--seen))

(add-hook 'brix-video-mpv-event-functions #'brix-fd-note-event)

(defun brix-fd-ticks ()
  "The timers of player buffers that are active now."
  (cl-remove-if-not (lambda (tm) (eq (timer--function tm) #'brix-video-mpv--tick))
                    timer-list))

(ert-deftest brix-fd-events-and-values-come-through-the-pipe ()
  "States, followed values and the mode line follow libmpv with no timer run."
  (let ((ticks 0))
    (cl-letf* ((tick (symbol-function 'brix-video-mpv--tick))
               ((symbol-function 'brix-video-mpv--tick)
                (lambda (&rest args) (cl-incf ticks) (apply tick args))))
      (brix-fd-with-player buf
        (should (processp brix-video-mpv--wakeup))
        (should (equal brix-video-mpv--polled '("time-pos")))
        (should (brix-test-wait-until (eq brix-video-mpv--state 'playing)))
        ;; Values set behind the buffer's back arrive as changes.
        (brix-video-mpv-command "set" "volume" "33")
        (brix-video-mpv-command "set" "media-title" "A title")
        (should (brix-test-wait-until (equal (brix-video-mpv-value "media-title") "A title")))
        (should (equal (brix-video-mpv-value "volume") 33.0))
        (should (string-match-p "vol 33" mode-line-process))
        ;; Pausing: the state and the mode line follow, and no timer is left.
        (brix-video-mpv-command "set" "pause" "yes")
        (should (brix-test-wait-until (eq brix-video-mpv--state 'paused)))
        (should (string-prefix-p " paused" mode-line-process))
        (should (brix-video-mpv-paused-p))
        (should-not brix-video-mpv--timer)
        (should (null (brix-fd-ticks)))
        ;; Playing again starts the timer for the position only.
        (brix-video-mpv-command "set" "pause" "no")
        (should (brix-test-wait-until (eq brix-video-mpv--state 'playing)))
        (should (eql brix-video-mpv--timer-interval 3600))
        (should (= ticks 0))))))

(ert-deftest brix-fd-video-size-from-changes-not-reads ()
  "The video's size follows its observed changes; a new video reads nothing known."
  (let ((reads nil))
    (brix-fd-with-player buf
      (should (brix-test-wait-until (eq brix-video-mpv--state 'playing)))
      (cl-letf* ((get (symbol-function 'brix-video-mpv--native-get-property))
                 ((symbol-function 'brix-video-mpv--native-get-property)
                  (lambda (player name &rest rest)
                    (push name reads)
                    (apply get player name rest))))
        (brix-video-mpv-command "set" "dwidth" "320")
        (brix-video-mpv-command "set" "dheight" "240")
        (should (brix-test-wait-until (equal brix-video-mpv--video-size '(320 . 240))))
        ;; A video reconfigured with its size and rate known asks libmpv nothing.
        (setq reads nil brix-fd--seen nil)
        (brix-video-mpv-command "standin-queue-event" 17)
        (should (brix-test-wait-until (memq 'video-reconfig (brix-fd-events-seen))))
        (should-not (cl-intersection reads '("dwidth" "dheight" "width" "height" "container-fps"
                                             "estimated-vf-fps")
                                     :test #'equal))
        (should (equal brix-video-mpv--video-size '(320 . 240)))
        (should (= brix-video-mpv--fps 25))))))

(ert-deftest brix-fd-frames-come-with-no-timer ()
  "A paused player runs no timer, and frames still reach the picture."
  (brix-fd-with-player buf
    (should (brix-test-wait-until (eq brix-video-mpv--state 'playing)))
    (brix-video-mpv-command "set" "pause" "yes")
    (should (brix-test-wait-until (eq brix-video-mpv--state 'paused)))
    (should (null (brix-fd-ticks)))
    (let ((shown brix-video-mpv-frames-shown))
      (brix-video-mpv-command "standin-update" "20" "5")
      (should (brix-test-wait-until (>= brix-video-mpv-frames-shown (+ shown 5))))
      (should (null (brix-fd-ticks))))))

(ert-deftest brix-fd-hooks-run-in-the-buffer-and-survive-one-that-signals ()
  "Each hook runs with its player's buffer current; one that signals harms nothing."
  (let* ((events nil) (states nil) (calls 0)
         (record (lambda (event) (push (cons (current-buffer) event) events)))
         (broken (lambda (&rest _) (cl-incf calls) (error "Broken hook")))
         (state (lambda (old new) (push (list (current-buffer) old new) states)))
         (brix-video-mpv-event-functions (list broken record))
         (brix-video-mpv-state-change-functions (list broken state))
         (inhibit-message t))
    (brix-fd-with-player buf
      (should (brix-test-wait-until (eq brix-video-mpv--state 'playing)))
      (brix-video-mpv-command "set" "speed" "1.5")
      (should (brix-test-wait-until
               (cl-find-if (lambda (e) (equal (cdr e) '(:event property-change :name "speed"
                                                               :data 1.5)))
                           events)))
      (should (cl-every (lambda (e) (eq (car e) buf)) events))
      (should (member (list buf 'loading 'playing) states))
      (should (member '(:event file-loaded) (mapcar #'cdr events)))
      (should (> calls 2))
      ;; A value is told once: the same value set again is no change.
      (brix-video-mpv-command "set" "speed" "1.5")
      (brix-video-mpv-command "set" "volume" "20")
      (should (brix-test-wait-until (equal (brix-video-mpv-value "volume") 20.0)))
      (should (= 1 (cl-count '(:event property-change :name "speed" :data 1.5)
                             (mapcar #'cdr events) :test #'equal))))))

(ert-deftest brix-fd-a-killed-buffer-leaves-no-pipe-and-answers-nil ()
  "Killing the buffer deletes its pipe process; the accessors then answer nil."
  (let (pipe buf)
    (brix-fd-with-player b
      (setq pipe brix-video-mpv--wakeup buf b)
      (should (brix-test-wait-until (eq brix-video-mpv--state 'playing))))
    (should-not (buffer-live-p buf))
    (should-not (process-live-p pipe))
    (should-not (memq pipe (process-list)))
    (dolist (fn '(brix-video-mpv-source brix-video-mpv-position brix-video-mpv-duration
                  brix-video-mpv-paused-p brix-video-mpv-state))
      (should (null (funcall fn buf))))
    (should (null (brix-video-mpv-seek-to 3 buf)))
    (should (null (brix-fd-ticks)))))

;; The position is read at the mode line's rate, and anew after a seek.
(ert-deftest brix-fd-position-after-a-seek-while-paused ()
  "A seek while paused shows its position with no timer; other changes read nothing."
  (brix-fd-with-player buf
    (should (brix-test-wait-until (eq brix-video-mpv--state 'playing)))
    (brix-video-mpv-command "set" "pause" "yes")
    (should (brix-test-wait-until (eq brix-video-mpv--state 'paused)))
    (brix-video-mpv-command "set" "time-pos" "75")
    ;; A change that is no seek shows the values recorded, the old position.
    (brix-video-mpv-command "set" "volume" "40")
    (should (brix-test-wait-until (string-match-p "vol 40" mode-line-process)))
    (should-not (string-match-p "1:15/" mode-line-process))
    (brix-video-mpv-command "seek" "75" "absolute")
    (should (brix-test-wait-until (string-match-p " paused 1:15/" mode-line-process)))
    (should (null (brix-fd-ticks)))))

;;; standin-feed-tests.el ends here
