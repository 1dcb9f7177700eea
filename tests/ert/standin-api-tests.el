;;; standin-api-tests.el --- the package's public functions and hooks, against the stand-in  -*- lexical-binding: t -*-

;; What other packages build on: the accessors, the hooks, playing from a
;; time, and the helpers for times and saved frames' names.  The stand-in
;; records the commands a player gets and lets a test queue events and set
;; properties (through its "set" command, or an option for read-only ones).

;;; Code:

(require 'brix-test)
(require 'brix-video-mpv)

;; The timers' feed, for a libmpv that can neither observe properties nor
;; wake Lisp; standin-feed-tests.el follows the feed through the wake-up pipe.
(brix-test-use-polling-standin)

(defun brix-api-last-command ()
  "The words of the last command the stand-in got from this buffer's player."
  (brix-video-mpv-property "standin-last-command"))

;;;; Times and names

(ert-deftest brix-api-times-as-text-and-back ()
  "Times format for the mode line and for links, and parse back."
  (dolist (case '((0 "0:00" "00:00:00.000") (59.9 "0:59" "00:00:59.900")
                  (75.25 "1:15" "00:01:15.250") (3723.25 "1:02:03" "01:02:03.250")
                  (-3 "0:00" "00:00:00.000") (nil "-" "-")))
    (ert-info ((format "%S" (car case)))
      (should (equal (brix-video-mpv-format-time (nth 0 case)) (nth 1 case)))
      (should (equal (brix-video-mpv-format-time (nth 0 case) t) (nth 2 case)))))
  (dolist (case '(("1:02:03" . 3723) ("01:02:03.250" . 3723.25) ("02:03.5" . 123.5)
                  ("75" . 75) ("75.25" . 75.25) (" 7 " . 7) ("0:07" . 7)
                  ("1:60" . nil) ("1:61:00" . nil) ("abc" . nil) ("" . nil) ("1::2" . nil)
                  ("-5" . nil) ("1:2:3:4" . nil)))
    (ert-info ((car case))
      (should (equal (brix-video-mpv-parse-time (car case)) (cdr case))))))

(ert-deftest brix-api-frame-file-names ()
  "Saved frames are named after the source and the time, with milliseconds."
  (dolist (case '(("/videos/talk.mkv" 3723.25 nil "talk-01-02-03.250.png")
                  ("/videos/talk.mkv" 7 "jpg" "talk-00-00-07.000.jpg")
                  ("https://example.org/v/lecture.mp4?x=1" 1 nil "lecture-00-00-01.000.png")
                  ("av://lavfi:testsrc2" 0 nil "video-00-00-00.000.png")
                  (nil 0 nil "video-00-00-00.000.png")))
    (ert-info ((format "%S" case))
      (should (equal (brix-video-mpv-frame-file-name (nth 0 case) (nth 1 case) (nth 2 case))
                     (nth 3 case))))))

;;;; Playing from a time

(ert-deftest brix-api-play-from-a-time-for-that-file-only ()
  "START reaches libmpv as the file's own option, never for the next file."
  (dolist (case '((nil "start=75.5") ("mpv 0.35.1" "start=75.5")
                  ("mpv v0.38.0" "-1" "start=75.5") ("mpv 0.40.0-dirty" "-1" "start=75.5")))
    (ert-info ((format "version %S" (car case)))
      (let ((brix-video-mpv-mpv-options
             (append '(("width" . "640") ("height" . "360"))
                     (and (car case) `(("mpv-version" . ,(car case)))))))
        (brix-test-with-standin-buffer buf (list "clip.mp4" 75.5)
          (should (equal (brix-api-last-command)
                         (append (list "loadfile" (expand-file-name "clip.mp4") "replace")
                                 (cdr case))))
          ;; Nothing of it stays for what plays next, nor for playing again.
          (should-not (brix-video-mpv-property "start" 'string))
          (brix-video-mpv-open "other.mp4")
          (should (equal (brix-api-last-command)
                         (list "loadfile" (expand-file-name "other.mp4") "replace")))
          (revert-buffer)
          (should (equal (brix-api-last-command)
                         (list "loadfile" (expand-file-name "other.mp4") "replace"))))))))

;;;; Hooks and accessors

(ert-deftest brix-api-hooks-see-events-states-and-changes ()
  "Hooks run in the player's buffer, in order; one that signals harms nothing."
  (let* ((seen nil) (states nil) (where nil)
         (record (lambda (event)
                   (push (current-buffer) where)
                   (push (if (eq (plist-get event :event) 'property-change)
                             (list 'change (plist-get event :name) (plist-get event :data))
                           (plist-get event :event))
                         seen)))
         (bad (lambda (&rest _) (error "A broken hook")))
         (brix-video-mpv-event-functions (list bad record bad))
         (brix-video-mpv-state-change-functions
          (list bad (lambda (old new) (push (cons old new) states)))))
    (cl-letf (((symbol-function 'message) #'ignore))
      (brix-test-with-standin-buffer buf "clip.mp4"
        (should (equal states '((idle . loading))))
        (brix-video-mpv--tick buf)
        (should (equal (car (last states)) '(idle . loading)))
        (should (member '(loading . playing) states))
        (should (equal (nreverse (cl-remove-if-not #'symbolp seen))
                       '(start-file file-loaded video-reconfig playback-restart)))
        (should (member '(change "pause" nil) seen))
        ;; A followed property that changes is told once, with its value.
        (setq seen nil)
        (brix-video-mpv-command "set" "media-title" "A talk")
        (setq brix-video-mpv--status-time 0)
        (brix-video-mpv--update-status)
        (brix-video-mpv--update-status)
        (brix-video-mpv--update-status)
        (brix-video-mpv--update-status)
        (should (equal (cl-count '(change "media-title" "A talk") seen :test #'equal) 1))
        (should (equal (brix-video-mpv-value "media-title") "A talk"))
        (should (cl-every (lambda (b) (eq b buf)) where))
        (brix-video-mpv-command "set" "pause" "yes")
        (brix-video-mpv--update-status)
        (should (equal (car states) '(playing . paused)))
        (kill-buffer buf)
        (should (equal (car states) '(paused . closed)))))))

(ert-deftest brix-api-accessors ()
  "Accessors answer for a player buffer, and nil for any other or a dead one."
  (brix-test-with-standin-buffer a "a.mp4"
    (brix-test-with-standin-buffer b (list "b.mp4" 3)
      (brix-video-mpv-command "set" "time-pos" "12.5")
      (brix-video-mpv-command "set" "duration" "60")
      (brix-video-mpv-command "set" "pause" "yes")
      (should (equal (brix-video-mpv-source) (expand-file-name "b.mp4")))
      (should (equal (brix-video-mpv-source a) (expand-file-name "a.mp4")))
      (should (= (brix-video-mpv-position) 12.5))
      (should (= (brix-video-mpv-duration b) 60))
      (should (brix-video-mpv-paused-p))
      (should-not (brix-video-mpv-paused-p a))
      ;; Resumed, before the change was followed: the player's answer wins
      ;; over the value recorded while it was paused.
      (brix-video-mpv--set-value "pause" t)
      (brix-video-mpv-command "set" "pause" "no")
      (should-not (brix-video-mpv-paused-p))
      (brix-video-mpv-command "set" "pause" "yes")
      (should (eq (brix-video-mpv-state) 'loading))
      ;; The most recently selected first.
      (should (equal (brix-video-mpv-buffers) (list b a)))
      (select-window (display-buffer a))
      (should (equal (brix-video-mpv-buffers) (list a b)))
      (brix-video-mpv-seek-to 42.25 a)
      (should (equal (with-current-buffer a (brix-api-last-command))
                     '("seek" "42.25" "absolute+exact")))))
  (with-temp-buffer
    (dolist (fn '(brix-video-mpv-source brix-video-mpv-position brix-video-mpv-duration
                  brix-video-mpv-paused-p brix-video-mpv-state))
      (ert-info ((symbol-name fn))
        (should-not (funcall fn))))
    (should-not (brix-video-mpv-value "pause"))
    (should-not (brix-video-mpv-seek-to 3)))
  (let ((dead (generate-new-buffer "dead")))
    (kill-buffer dead)
    (should-not (brix-video-mpv-position dead))
    (should-not (brix-video-mpv-seek-to 3 dead)))
  (should-not (brix-video-mpv-buffers)))

(ert-deftest brix-api-mode-line-segments ()
  "Other packages add to the mode line; one that signals is left out."
  (let ((brix-video-mpv-mode-line-segments
         (list (lambda () "ch. 2") (lambda () (error "Broken")) (lambda () nil)
               (lambda () "buffering 50%"))))
    (cl-letf (((symbol-function 'message) #'ignore))
      (brix-test-with-standin-buffer buf "clip.mp4"
        (brix-video-mpv--tick buf)
        (setq brix-video-mpv--status-time 0)
        (brix-video-mpv--update-status)
        ;; A % from a segment is text on the mode line.
        (should (string-match-p "\\` playing .* ch\\. 2 buffering 50%%\\'" mode-line-process))))))

;;; standin-api-tests.el ends here
