;;; standin-org-tests.el --- video links in Org notes, without real playback  -*- lexical-binding: t -*-

;; lisp/brix-video-mpv-org.el: links parsed and written (times, ranges,
;; paths relative to the note, URLs, the "#" form of other packages), what
;; a link may open, registering beside another package's "video" type,
;; `org-store-link' in a player buffer (against the stand-in libmpv), and
;; export to HTML and to plain text.  Also the transcript's subtitle
;; parser.

;;; Code:

(require 'brix-test)
(require 'org)
(require 'ox)
(require 'ox-html)
(require 'ox-ascii)
(require 'brix-video-mpv-org)
(require 'brix-video-mpv-transcript)
(require 'brix-video-mpv-notes)

(defun brix-ot-time= (a b)
  "Non-nil when times A and B (seconds or nil) are equal."
  (if (and a b) (= a b) (eq a b)))

(defmacro brix-ot-with-player (var source &rest body)
  "Play SOURCE with the stand-in in a buffer bound to VAR, run BODY, kill it."
  (declare (indent 2))
  `(let* ((brix-video-mpv-display 'software)
          (brix-video-mpv-mpv-options '(("width" . "640") ("height" . "360")))
          (,var (save-window-excursion (brix-video-mpv-play ,source))))
     (unwind-protect (with-current-buffer ,var ,@body)
       (when (buffer-live-p ,var) (kill-buffer ,var)))))

;;;; Links as text

(ert-deftest brix-org-parse-links ()
  "Times with and without hours and milliseconds, ranges, the # form, no time."
  (dolist (case '(("talk.mp4::01:02:03.250" "talk.mp4" 3723.25 nil)
                  ("talk.mp4::1:02:03" "talk.mp4" 3723 nil)
                  ("talk.mp4::02:03" "talk.mp4" 123 nil)
                  ("talk.mp4::0:07" "talk.mp4" 7 nil)
                  ("talk.mp4::75.5" "talk.mp4" 75.5 nil)
                  ("talk.mp4::01:02:03-01:02:30" "talk.mp4" 3723 3750)
                  ("talk.mp4::00:00:02.500-00:00:04" "talk.mp4" 2.5 4)
                  ("talk.mp4::" "talk.mp4" nil nil)
                  ("talk.mp4" "talk.mp4" nil nil)
                  ("dir/sub dir/talk.mp4::0:07" "dir/sub dir/talk.mp4" 7 nil)
                  ("~/videos/talk.mp4::0:07" "~/videos/talk.mp4" 7 nil)
                  ("/srv/a::b.mp4::0:07" "/srv/a::b.mp4" 7 nil)
                  ("https://example.org/v.mp4::01:00" "https://example.org/v.mp4" 60 nil)
                  ;; The form other note packages write.
                  ("talk.mp4#01:02:03" "talk.mp4" 3723 nil)
                  ("talk.mp4#00:10-00:20" "talk.mp4" 10 20)
                  ;; A "#" or "::" that no time follows belongs to the name.
                  ("take#2.mp4" "take#2.mp4" nil nil)
                  ("https://example.org/v.mp4#t=3" "https://example.org/v.mp4#t=3" nil nil)
                  ("talk.mp4::intro" "talk.mp4::intro" nil nil)
                  ;; An end before the start is no range.
                  ("talk.mp4::00:30-00:10" "talk.mp4::00:30-00:10" nil nil)))
    (pcase-let ((`(,path ,file ,start ,end) case))
      (ert-info (path)
        (let ((link (brix-video-mpv-org-parse path)))
          (should (equal (plist-get link :path) file))
          (should (brix-ot-time= (plist-get link :start) start))
          (should (brix-ot-time= (plist-get link :end) end)))))))

(ert-deftest brix-org-make-links ()
  "Links name the video relative to the note under its folder, else absolutely."
  (let ((home (file-name-as-directory (expand-file-name "~"))))
    (dolist (case `(("/notes/talk.mp4" 3723.25 nil "/notes/" nil "video:talk.mp4::01:02:03.250")
                    ("/notes/v/a b.mp4" 7 nil "/notes/" nil "video:v/a b.mp4::00:00:07.000")
                    ("/notes/v/a.mp4" 2 4.5 "/notes/" nil
                     "video:v/a.mp4::00:00:02.000-00:00:04.500")
                    ("/notes/v/a.mp4" nil nil "/notes/" nil "video:v/a.mp4")
                    ("/notes/v/a.mp4" 7 nil "/notes/" t "video:/notes/v/a.mp4::00:00:07.000")
                    ("/elsewhere/a.mp4" 7 nil "/notes/" nil "video:/elsewhere/a.mp4::00:00:07.000")
                    (,(concat home "v/a.mp4") 7 nil "/notes/" nil "video:~/v/a.mp4::00:00:07.000")
                    ;; A name that would read as a scheme keeps reading as a file.
                    ("/notes/av:x.mp4" 7 nil "/notes/" nil "video:./av:x.mp4::00:00:07.000")
                    ("https://example.org/v.mp4" 60 nil "/notes/" nil
                     "video:https://example.org/v.mp4::00:01:00.000")))
      (pcase-let ((`(,source ,start ,end ,dir ,absolute ,want) case))
        (ert-info ((format "%S" case))
          (let ((brix-video-mpv-org-absolute-paths absolute))
            (should (equal (brix-video-mpv-org-make-link source start end dir) want))
            ;; What is written reads back as the same video and times.
            (let ((link (brix-video-mpv-org-parse (substring want (length "video:")))))
              (should (brix-ot-time= (plist-get link :start) start))
              (should (brix-ot-time= (plist-get link :end) end))
              (unless (string-prefix-p "http" source)
                (should (equal (cdr (brix-video-mpv-org-resolve (plist-get link :path) dir))
                               source))))))))))

;;;; What a link opens

(ert-deftest brix-org-resolve-sources ()
  "A link opens a local file (as an absolute name) or an http(s) URL, nothing else."
  (let ((dir (brix-test-make-dir "org-resolve"))
        (home (expand-file-name "~")))
    (dolist (case `(("talk.mp4" file ,(concat dir "talk.mp4"))
                    ("sub/talk.mp4" file ,(concat dir "sub/talk.mp4"))
                    ("../talk.mp4" file ,(expand-file-name "../talk.mp4" dir))
                    ("/srv/talk.mp4" file "/srv/talk.mp4")
                    ("~/talk.mp4" file ,(concat home "/talk.mp4"))
                    ;; Never an option nor another libmpv source.
                    ("--input-commands=quit" file ,(concat dir "--input-commands=quit"))
                    ("-talk.mp4" file ,(concat dir "-talk.mp4"))
                    ("./av://lavfi:testsrc" file ,(concat dir "av:/lavfi:testsrc"))
                    ("file:///srv/a%20b.mp4" file "/srv/a b.mp4")
                    ;; A file: URL's bytes are UTF-8.
                    ("file:///tmp/%C3%A9.mp4" file "/tmp/é.mp4")
                    ("file:///srv/a%00b.mp4" refused)
                    ("https://example.org/v.mp4" url "https://example.org/v.mp4")
                    ("HTTP://example.org/v.mp4" url "HTTP://example.org/v.mp4")
                    ("av://lavfi:testsrc" refused)
                    ("lavfi://testsrc" refused)
                    ("edl://a.mp4;b.mp4" refused)
                    ("memory://abc" refused)
                    ("fd://0" refused)
                    ("fdclose://3" refused)
                    ("ytdl://x" refused)
                    ("rtsp://example.org/s" refused)
                    ("cdda://" refused)
                    ("   " refused)))
      (pcase-let ((`(,file ,kind ,source) case))
        (ert-info (file)
          (if (eq kind 'refused)
              (should-error (brix-video-mpv-org-resolve file dir) :type 'user-error)
            (should (equal (brix-video-mpv-org-resolve file dir) (cons kind source)))))))
    ;; A scheme named in the option opens as it is.
    (let ((brix-video-mpv-org-allowed-schemes '("av")))
      (should (equal (brix-video-mpv-org-resolve "av://lavfi:testsrc" dir)
                     '(allowed . "av://lavfi:testsrc")))
      (should-error (brix-video-mpv-org-resolve "edl://a" dir) :type 'user-error))
    ;; A file whose name looks like a scheme, and that exists, is that file.
    (with-temp-file (expand-file-name "av:clip.mp4" dir))
    (should (equal (brix-video-mpv-org-resolve "av:clip.mp4" dir)
                   (cons 'file (concat dir "av:clip.mp4"))))))

(ert-deftest brix-org-follow-refused-and-remote ()
  "A refused source starts no player; a remote one asks first and a no opens nothing."
  (let ((asked nil)
        (plays nil))
    (cl-letf (((symbol-function 'brix-video-mpv-play)
               (lambda (&rest args) (push args plays) (get-buffer-create " *fake player*"))))
      (with-temp-buffer
        (should-error (brix-video-mpv-org-follow "av://lavfi:testsrc::0:07") :type 'user-error)
        (let ((brix-video-mpv-org-confirm-function (lambda (prompt) (push prompt asked) nil)))
          (should-error (brix-video-mpv-org-follow "https://example.org/v.mp4::0:07")
                        :type 'user-error))
        (should (equal (length asked) 1))
        (should (string-match-p "example\\.org" (car asked)))
        (should-not plays)
        (let ((brix-video-mpv-org-confirm-function nil))
          (cl-letf (((symbol-function 'brix-video-mpv-org--set-range) #'ignore))
            (brix-video-mpv-org-follow "https://example.org/v.mp4::0:07")))
        (should (equal plays '(("https://example.org/v.mp4" 7))))))
    (kill-buffer " *fake player*")))

;;;; Registering

(ert-deftest brix-org-link-type-beside-another-package ()
  "A \"video\" type owned by another package is left alone; ours becomes brix-video."
  (let ((org-link-parameters (copy-tree org-link-parameters))
        (brix-video-mpv-org--type nil)
        (brix-video-mpv-org--warned nil)
        (messages nil))
    (setq org-link-parameters (cl-remove-if (lambda (e) (member (car e) '("video" "brix-video")))
                                            org-link-parameters))
    (cl-letf (((symbol-function 'message)
               (lambda (fmt &rest args) (push (apply #'format fmt args) messages))))
      ;; Alone, ours is "video".
      (should (equal (brix-video-mpv-org-register) "video"))
      (should (eq (org-link-get-parameter "video" :follow) #'brix-video-mpv-org-follow))
      (should-not messages)
      ;; Another package owns "video".
      (setq org-link-parameters (cl-remove-if (lambda (e) (equal (car e) "video"))
                                              org-link-parameters))
      (org-link-set-parameters "video" :follow #'ignore)
      (should (equal (brix-video-mpv-org-register) "brix-video"))
      (should (eq (org-link-get-parameter "video" :follow) #'ignore))
      (should (eq (org-link-get-parameter "brix-video" :follow) #'brix-video-mpv-org-follow))
      (should (equal (brix-video-mpv-org-make-link "/n/a.mp4" 7 nil "/n/")
                     "brix-video:a.mp4::00:00:07.000"))
      ;; Said once.
      (brix-video-mpv-org-register)
      (should (= (length messages) 1))
      (should (string-match-p "brix-video:" (car messages))))
    ;; Back to this session's own registration.
    (setq brix-video-mpv-org--type nil)))

;;;; The notes mode

(ert-deftest brix-org-notes-prefix ()
  "The notes mode's keys sit under the prefix option, and move with it."
  (should (eq (lookup-key brix-video-mpv-notes-mode-map (kbd "C-c v l")) #'brix-video-mpv-insert-link))
  (unwind-protect
      (progn
        (customize-set-variable 'brix-video-mpv-notes-prefix "C-c n")
        (should (eq (lookup-key brix-video-mpv-notes-mode-map (kbd "C-c n i"))
                    #'brix-video-mpv-notes-insert-frame))
        (should-not (keymapp (lookup-key brix-video-mpv-notes-mode-map (kbd "C-c v"))))
        (with-temp-buffer
          (org-mode)
          (brix-video-mpv-notes-mode 1)
          (should (eq (key-binding (kbd "C-c n SPC")) #'brix-video-mpv-notes-pause))))
    (customize-set-variable 'brix-video-mpv-notes-prefix "C-c v")))

(ert-deftest brix-org-notes-without-player ()
  "Notes commands without any player say so, and change nothing."
  (with-temp-buffer
    (org-mode)
    (insert "text")
    (dolist (command '(brix-video-mpv-insert-link brix-video-mpv-notes-insert-frame
                       brix-video-mpv-notes-insert-subtitle brix-video-mpv-notes-pause))
      (should-error (funcall command) :type 'user-error))
    (should (equal (buffer-string) "text"))))

;;;; Storing

(ert-deftest brix-org-store-link-in-player ()
  "`org-store-link' in a player buffer stores its position, with time and title."
  (let ((dir (brix-test-make-dir "org-store")))
    (brix-ot-with-player buf (expand-file-name "lecture one.mp4" dir)
      (brix-video-mpv-set-property "time-pos" 3723.25)
      (brix-video-mpv-set-property "media-title" "Lecture one")
      (should (brix-test-wait-until (equal (brix-video-mpv-value "media-title") "Lecture one") 5))
      (let ((org-stored-links nil))
        (org-store-link nil t)
        (should (equal (car org-stored-links)
                       (list (concat "video:" (abbreviate-file-name dir)
                                     "lecture one.mp4::01:02:03.250")
                             "1:02:03 Lecture one"))))))
  ;; Elsewhere it stores nothing of ours.
  (with-temp-buffer
    (should-not (brix-video-mpv-org-store-link))))

;;;; Export

(defun brix-ot-export (text backend)
  "TEXT, an Org document, exported by BACKEND as a string body."
  (with-temp-buffer
    (insert text)
    (org-mode)
    (let ((org-export-with-toc nil) (org-export-with-section-numbers nil)
          (org-html-validation-link nil))
      (org-export-as backend nil nil t))))

(ert-deftest brix-org-export ()
  "HTML gets PATH#t=SECONDS, other back ends the description with the time."
  (dolist (case '(("[[video:v/talk.mp4::01:02:03.250][the proof]]"
                   "<a href=\"v/talk.mp4#t=3723.25\">the proof</a>" "the proof (1:02:03)")
                  ("[[video:v/a b&c.mp4::00:00:07-00:00:09][x]]"
                   "<a href=\"v/a%20b%26c.mp4#t=7,9\">x</a>" "x (0:07–0:09)")
                  ("[[video:https://example.org/v.mp4?a=1&b=2::01:00]]"
                   "<a href=\"https://example.org/v.mp4?a=1&amp;b=2#t=60\">https://example.org/v.mp4?a=1&amp;b=2 1:00</a>"
                   "https://example.org/v.mp4?a=1&b=2 (1:00)")
                  ("[[video:/srv/talk.mp4][talk]]"
                   "<a href=\"file:///srv/talk.mp4\">talk</a>" "talk")
                  ("[[video:talk.mp4#00:10][at 0:10]]"
                   "<a href=\"talk.mp4#t=10\">at 0:10</a>" "at 0:10")))
    (pcase-let ((`(,org ,html ,ascii) case))
      (ert-info (org)
        (should (string-match-p (regexp-quote html) (brix-ot-export org 'html)))
        (should (string-match-p (regexp-quote ascii) (brix-ot-export org 'ascii)))))))

;;;; Ranges

(ert-deftest brix-org-range-one-timer ()
  "A position past the range's end checks it at once, and leaves one timer armed."
  (let ((pos 12.0))
    (cl-letf (((symbol-function 'brix-video-mpv-position) (lambda (&optional _b) pos))
              ((symbol-function 'brix-video-mpv-paused-p) #'ignore))
      (with-temp-buffer
        (unwind-protect
            (progn
              (setq brix-video-mpv-org--range (list 10 20 nil))
              (brix-video-mpv-org--watch-range '(:event property-change :name "time-pos" :data 12.0))
              (should brix-video-mpv-org--range-timer)
              ;; A stale position past the end; the player itself is still at 12.
              (brix-video-mpv-org--watch-range '(:event property-change :name "time-pos" :data 25.0))
              (should (equal (nth 2 brix-video-mpv-org--range) t))
              (should (= 1 (cl-count #'brix-video-mpv-org--check-range timer-list
                                     :key #'timer--function))))
          (cancel-function-timers #'brix-video-mpv-org--check-range))))))

;;;; Subtitles

(ert-deftest brix-org-transcript-parse ()
  "SRT and WebVTT cues: times with , or ., with or without hours, markup dropped."
  (should (equal (brix-video-mpv-transcript-parse
                  "1\r\n00:00:01,000 --> 00:00:02,500\r\nHello <i>there</i>\r\nfriend\r\n\r\n2\r\n00:01:02,250 --> 00:01:03,000\r\n{\\an8}Up &amp; away\r\n\r\n3\r\n00:01:05,000 --> 00:01:06,000\r\n\r\n")
                 '((1.0 2.5 "Hello there friend") (62.25 63.0 "Up & away"))))
  (should (equal (brix-video-mpv-transcript-parse
                  "WEBVTT\n\nNOTE a comment\n\n00:05.000 --> 00:06.000 align:start\n<v Ann>Later</v>\n\nintro\n00:00.500 --> 00:01.000\nFirst\n")
                 '((0.5 1.0 "First") (5.0 6.0 "Later")))))

(ert-deftest brix-org-transcript-index ()
  "The line said at a position is the last one that started by then."
  (let ((starts [1.0 2.5 4.0 4.0 9.0]))
    (dolist (case '((0.0 nil) (1.0 0) (2.4 0) (2.5 1) (4.0 3) (8.99 3) (100.0 4)))
      (should (eql (brix-video-mpv-transcript--index starts (car case)) (cadr case))))
    (should-not (brix-video-mpv-transcript--index [] 3.0))))

(ert-deftest brix-org-transcript-sources-from-tracks ()
  "The tracks come from the followed track list, the selected subtitles
first and the others in order; a URL's tracks are never given to ffmpeg."
  (let ((tracks '((("id" . 1) ("type" . "video") ("ff-index" . 0) ("selected" . t))
                  (("id" . 1) ("type" . "sub") ("ff-index" . 2) ("codec" . "subrip"))
                  (("id" . 2) ("type" . "sub") ("ff-index" . 3) ("codec" . "ass")
                   ("selected" . t))
                  (("id" . 3) ("type" . "sub") ("ff-index" . 4) ("codec" . "webvtt"))
                  (("id" . 4) ("type" . "sub") ("ff-index" . 5) ("codec" . "subrip")))))
    (brix-ot-with-player buf "/nowhere/clip.mkv"
      (brix-video-mpv--set-value "track-list" tracks)
      (should (equal (brix-video-mpv-transcript-sources buf)
                     '((track 3 "ass") (track 2 "subrip") (track 4 "webvtt")
                       (track 5 "subrip")))))
    (brix-ot-with-player buf "http://example.org/x.mkv"
      (brix-video-mpv--set-value "track-list" tracks)
      (let ((commands nil) (transcript nil))
        (cl-letf (((symbol-function 'make-process)
                   (lambda (&rest args) (push (plist-get args :command) commands) nil))
                  ((symbol-function 'executable-find) (lambda (&rest _) "/usr/bin/ffmpeg")))
          (unwind-protect
              (progn
                (setq transcript (save-window-excursion (brix-video-mpv-transcript buf)))
                (should-not commands)
                (with-current-buffer transcript
                  (should (string-match-p "inside the stream" (buffer-string)))))
            (when (buffer-live-p transcript) (kill-buffer transcript))))))))

;;; standin-org-tests.el ends here
