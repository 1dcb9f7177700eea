;;; log-real-tests.el --- libmpv's log of a player, against Debian's libmpv  -*- lexical-binding: t -*-

;; With `brix-video-mpv-log' on, a player's libmpv log reaches the log
;; buffer, a failed source shows libmpv's error lines in its buffer, and
;; the log file goes with the player.  Without it, no log is written.

;;; Code:

(require 'brix-test)
(require 'brix-video-mpv)

(ert-deftest brix-log-real-failure-shows-libmpv-errors ()
  "A file libmpv cannot read: its error lines in the buffer, the log in the log buffer."
  (let* ((dir (brix-test-make-dir "log"))
         (bad (expand-file-name "not-a-video.mkv" dir))
         (brix-video-mpv-log t)
         (log-buffer brix-video-mpv-log-buffer-name)
         file)
    (with-temp-file bad (insert "This is plain text, not a video.\n"))
    (when (get-buffer log-buffer) (kill-buffer log-buffer))
    (cl-letf (((symbol-function 'message) #'ignore))
      (brix-test-with-real-buffer buf bad
        (setq file brix-video-mpv--log-file)
        (should (file-exists-p file))
        (should (brix-test-wait-until (eq brix-video-mpv--state 'failed) 10))
        ;; libmpv's own words, under the reason.
        (should (brix-test-wait-until
                 (cl-some (lambda (l) (string-match-p "\\`\\[[a-z]+\\] " l))
                          (cdr (member "Cannot play" brix-video-mpv-card-lines)))
                 5))
        (should (member "unrecognized file format" brix-video-mpv-card-lines))
        (with-current-buffer log-buffer
          (should (string-match-p (regexp-quote (concat (buffer-name buf) " ["))
                                  (buffer-string)))
          (should (string-match-p "not-a-video" (buffer-string))))))
    ;; The file went with the player.
    (should-not (file-exists-p file))))

(ert-deftest brix-log-real-off-writes-nothing ()
  "Without the option, a player keeps no log and gets no log file option."
  (let ((brix-video-mpv-log nil))
    (brix-test-with-real-buffer buf "av://lavfi:testsrc2=size=160x90:duration=1"
      (should-not brix-video-mpv--log-file)
      (should (equal (brix-video-mpv-property "options/log-file" 'string) "")))))

;;; log-real-tests.el ends here
