;;; standin-lists-tests.el --- lists, resume and bookmarks against the stand-in  -*- lexical-binding: t -*-

;; The Lisp of lists and places: directories and playlist files made into
;; lists (sorted, only media, hidden files and unsafe entries left out),
;; lists loaded into libmpv, the list buffer's commands, the positions file
;; (round trip, bounded, a bad file set aside, two Emacs sessions writing at
;; once) and bookmarks.  Players are the stand-in's; the tests record the
;; commands the package sends and feed it events through the event hook.

;;; Code:

(require 'brix-test)
(require 'brix-video-mpv)
(require 'bookmark)

(defconst brix-ls-lisp-dir
  (or (getenv "BRIX_TEST_LISP")
      (expand-file-name "../../lisp" (file-name-directory (or load-file-name buffer-file-name)))))

(defmacro brix-ls-recording (var &rest body)
  "Run BODY with every command sent to a player pushed onto VAR (newest first)."
  (declare (indent 1))
  (let ((orig (make-symbol "orig")))
    `(let ((,orig (symbol-function 'brix-video-mpv--native-command)))
       (cl-letf (((symbol-function 'brix-video-mpv--native-command)
                  (lambda (player words) (push words ,var) (funcall ,orig player words))))
         ,@body))))

(defmacro brix-ls-with-player (var source &rest body)
  "Play SOURCE in a new player buffer bound to VAR, run BODY in it, kill it.
No position is saved or restored."
  (declare (indent 2))
  `(let ((brix-video-mpv-resume nil))
     (brix-test-with-standin-buffer ,var ,source ,@body)))

(defun brix-ls-touch (dir &rest names)
  "Make empty files NAMES (which may hold subdirectories) under DIR."
  (dolist (name names)
    (let ((file (expand-file-name name dir)))
      (make-directory (file-name-directory file) t)
      (write-region "" nil file nil 'silent))))

(defun brix-ls-event (event)
  "Run the current player buffer's event hook on EVENT, as the core does."
  (run-hook-with-args 'brix-video-mpv-event-functions event))

;;;; Building lists

(ert-deftest brix-lists-directory-files ()
  "A directory gives its media files, sorted by name; hidden files, other files and
(unless recursive) subdirectories are left out."
  (let ((dir (brix-test-make-dir "lists-dir")))
    (brix-ls-touch dir "b.mkv" "a.MP4" "10.webm" "2.ogg" "notes.txt" "cover.jpg" ".hidden.mp4"
                   "sub/c.mkv" "sub/.d.mkv" ".hiddendir/e.mkv" "sub/deeper/f.flac")
    (let ((brix-video-mpv-directory-sort-function #'string-lessp))
      (should (equal (brix-video-mpv-directory-files dir)
                     (mapcar (lambda (n) (expand-file-name n dir))
                             '("10.webm" "2.ogg" "a.MP4" "b.mkv"))))
      (should (equal (brix-video-mpv-directory-files dir t)
                     (mapcar (lambda (n) (expand-file-name n dir))
                             '("10.webm" "2.ogg" "a.MP4" "b.mkv" "sub/c.mkv" "sub/deeper/f.flac"))))
      ;; The option makes a directory played recursive.
      (let ((brix-video-mpv-directory-recursive t))
        (should (= (length (brix-video-mpv-playlist-items dir)) 6))))
    (let ((brix-video-mpv-directory-sort-function #'string-version-lessp))
      (should (equal (mapcar #'file-name-nondirectory (brix-video-mpv-directory-files dir))
                     '("2.ogg" "10.webm" "a.MP4" "b.mkv"))))
    ;; Nothing to play is a user error, not an empty player.
    (let ((empty (brix-test-make-dir "lists-dir-empty")))
      (brix-ls-touch empty "readme.txt")
      (should-error (brix-video-mpv-playlist-items empty) :type 'user-error))))

(ert-deftest brix-lists-playlist-files-open-only-files-and-http ()
  "M3U and PLS entries become local files (relative to the playlist) or http(s) URLs;
options, comments and every other libmpv source are left out, with a message."
  (let* ((dir (brix-test-make-dir "lists-playlists"))
         (m3u (expand-file-name "list.m3u" dir))
         (pls (expand-file-name "radio.pls" dir))
         (hls (expand-file-name "stream.m3u8" dir))
         (messages nil))
    (brix-ls-touch dir "one.mkv" "sub dir/two.mp4" "folder/x.mkv" "folder/y.ogg")
    (with-temp-file m3u
      (insert "#EXTM3U\n#EXTINF:10,One\none.mkv\n#EXTVLCOPT:start-time=5\n"
              "sub dir/two.mp4\r\n"
              "file://" (replace-regexp-in-string " " "%20" (expand-file-name "sub dir/two.mp4" dir)) "\n"
              "https://example.org/a.webm\nhttp://127.0.0.1:8000/b.mp4\n"
              "av://lavfi:testsrc\nlavfi:[testsrc]\nedl://one.mkv,0,1\nmemory://abc\n"
              "fd://3\nfdclose://4\navdevice://x11grab\nsmb://host/share/v.mkv\n"
              "ytdl://abc\nhttps://example.org/has space\n"
              "--vf=lavfi=testsrc\n-\n  \n" "folder\n" "radio.pls\n"))
    (with-temp-file pls
      (insert "[playlist]\nNumberOfEntries=3\nFile2=https://example.org/2.ogg\nTitle2=Two\n"
              "file1=/abs/one.mp3\nFile3=av://lavfi:sine\nVersion=2\n"))
    (with-temp-file hls
      (insert "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nseg0.ts\n"))
    (cl-letf (((symbol-function 'message)
               (lambda (fmt &rest args) (push (apply #'format fmt args) messages))))
      (should (equal (brix-video-mpv-playlist-file-entries pls)
                     '("/abs/one.mp3" "https://example.org/2.ogg")))
      (should (equal (brix-video-mpv-playlist-items m3u)
                     (list (expand-file-name "one.mkv" dir)
                           (expand-file-name "sub dir/two.mp4" dir)
                           (expand-file-name "sub dir/two.mp4" dir)
                           "https://example.org/a.webm" "http://127.0.0.1:8000/b.mp4"
                           ;; Names that look like options are files of the folder.
                           (expand-file-name "--vf=lavfi=testsrc" dir)
                           (expand-file-name "-" dir)
                           (expand-file-name "folder/x.mkv" dir)
                           (expand-file-name "folder/y.ogg" dir)
                           "/abs/one.mp3" "https://example.org/2.ogg"))))
    (should (cl-some (lambda (m) (string-match-p "radio.pls: left out 1 entry" m)) messages))
    (should (cl-some (lambda (m) (string-match-p "list.m3u: left out 10 entries" m)) messages))
    ;; One HTTP Live Stream is one source for libmpv, not a list.
    (should (equal (brix-video-mpv-playlist-items hls) (list hls)))
    ;; A playlist under a media file's name is read as one.
    (let ((disguised (expand-file-name "clip.mp4" dir)))
      (with-temp-file disguised (insert "#EXTM3U\nav://lavfi:testsrc\none.mkv\n"))
      (should (equal (brix-video-mpv-playlist-items disguised) (list (expand-file-name "one.mkv" dir))))
      (with-temp-file disguised (insert "[playlist]\nFile1=fd://0\n"))
      (should-error (brix-video-mpv-playlist-items disguised) :type 'user-error))
    ;; A playlist that names itself ends.
    (with-temp-file m3u (insert "list.m3u\none.mkv\n"))
    (should (member (expand-file-name "one.mkv" dir) (brix-video-mpv-playlist-items m3u)))))

(ert-deftest brix-lists-safe-entry ()
  "Each kind of playlist entry, opened or refused."
  (dolist (case '(("v.mkv" "/pl/v.mkv") ("../v.mkv" "/v.mkv") ("/x/v.mkv" "/x/v.mkv")
                  ("~/v.mkv" "/pl/~/v.mkv")
                  ("file:///x/a%20b.mkv" "/x/a b.mkv") ("file://localhost/x/v.mkv" "/x/v.mkv")
                  ("http://h/v" "http://h/v") ("HTTPS://h/v" "HTTPS://h/v") ("https://h/v" "https://h/v")
                  ("av://lavfi:testsrc" nil) ("lavfi://testsrc" nil) ("edl://a;b" nil)
                  ("memory://x" nil) ("fd://0" nil) ("dvd://" nil) ("ffmpeg://x" nil)
                  ("appending://x" nil) ("null://" nil) ("file:///x\nav://y" nil)))
    (ert-info ((car case))
      (should (equal (brix-video-mpv-safe-entry (car case) "/pl/") (cadr case))))))

(ert-deftest brix-lists-play-loads-every-item ()
  "A list plays its first item and appends the others to libmpv's list."
  (let ((dir (brix-test-make-dir "lists-play")) (sent nil))
    (brix-ls-touch dir "a.mkv" "b.mkv" "c.mp3" "skip.txt")
    (brix-ls-recording sent
      (brix-ls-with-player buf dir
        (let ((loads (cl-remove-if-not (lambda (w) (equal (car w) "loadfile")) (reverse sent))))
          (should (equal (mapcar #'cdr loads)
                         (list (list (expand-file-name "a.mkv" dir) "replace")
                               (list (expand-file-name "b.mkv" dir) "append")
                               (list (expand-file-name "c.mp3" dir) "append")))))
        (should (string-match-p "a\\.mkv" (buffer-name)))
        (setq sent nil)
        (brix-video-mpv-enqueue (list "https://example.org/d.webm" (expand-file-name "a.mkv" dir)))
        (should (equal (reverse sent)
                       (list '("loadfile" "https://example.org/d.webm" "append")
                             (list "loadfile" (expand-file-name "a.mkv" dir) "append"))))
        (setq sent nil)
        (call-interactively (key-binding ">"))
        (call-interactively (key-binding "<"))
        (should (equal (reverse sent) '(("playlist-next" "weak") ("playlist-prev" "weak"))))))))

(ert-deftest brix-lists-restart-keeps-the-rest-of-the-list ()
  "A new player for the buffer (an overlay whose frame went) plays on through the list."
  (let ((dir (brix-test-make-dir "lists-restart")) (sent nil))
    (brix-ls-touch dir "a.mkv" "b.mkv" "c.mkv")
    (brix-ls-with-player buf dir
      ;; libmpv plays the second item, as followed.
      (brix-video-mpv--set-value
       "playlist" (mapcar (lambda (name) (list (cons "filename" (expand-file-name name dir))))
                          '("a.mkv" "b.mkv" "c.mkv")))
      (brix-video-mpv--set-value "playlist-pos" 1)
      (setq brix-video-mpv--source (expand-file-name "b.mkv" dir))
      (brix-ls-recording sent
        (brix-video-mpv--restart))
      (should (equal (cl-remove-if-not (lambda (w) (equal (car w) "loadfile")) (reverse sent))
                     (list (list "loadfile" (expand-file-name "b.mkv" dir) "replace")
                           (list "loadfile" (expand-file-name "c.mkv" dir) "append")))))))

(ert-deftest brix-lists-buffer-follows-the-item ()
  "The buffer's name and source follow the item libmpv plays."
  (brix-ls-with-player buf "/v/first.mkv"
    (brix-ls-event '(:event property-change :name "path" :data "/v/second.mkv"))
    (should (equal (brix-video-mpv-source) "/v/second.mkv"))
    (should (string-match-p "\\`\\*video: second\\.mkv\\*" (buffer-name)))
    ;; Once libmpv lets go of the file, the name stays.
    (brix-ls-event '(:event property-change :name "path" :data nil))
    (should (equal (brix-video-mpv-source) "/v/second.mkv"))
    (should (string-match-p "second\\.mkv" (buffer-name)))))

;;;; The list buffer

(ert-deftest brix-lists-list-buffer ()
  "The list buffer shows libmpv's list with the playing item marked, and its keys
send the commands that play, remove, move, shuffle and loop items."
  (brix-ls-with-player buf "/v/a.mkv"
    (let ((playlist '((("filename" . "/v/a.mkv"))
                      (("filename" . "/v/b.mkv") ("current" . t) ("playing" . t))
                      (("filename" . "https://example.org/c.webm") ("title" . "Sea"))))
          (sent nil) (list-buffer nil))
      (cl-letf (((symbol-function 'brix-video-mpv-value)
                 (lambda (name &optional _buffer)
                   (pcase name ("playlist" playlist) ("playlist-pos" 1) ("loop-playlist" "no")))))
        (brix-ls-recording sent
          (setq list-buffer (brix-video-mpv-playlist buf))
          (unwind-protect
              (with-current-buffer list-buffer
                (should (derived-mode-p 'tabulated-list-mode))
                (should (equal (mapcar (lambda (e) (append (cadr e) nil)) tabulated-list-entries)
                               '((" " "1" "a.mkv") ("▶" "2" "b.mkv") (" " "3" "Sea"))))
                ;; Point starts on the playing item.
                (should (= (tabulated-list-get-id) 1))
                (dolist (case '(("RET" "playlist-play-index" "1")
                                ("d" "playlist-remove" "1")
                                ("k" "playlist-remove" "1")
                                ("M-<down>" "playlist-move" "1" "3")
                                ("M-<up>" "playlist-move" "2" "1")
                                ("S" "playlist-shuffle")
                                ("L" "set" "loop-playlist" "inf")))
                  (ert-info ((car case))
                    (setq sent nil)
                    (call-interactively (key-binding (kbd (car case))))
                    (should (equal (car sent) (cdr case)))))
                ;; Moving past either end is refused.
                (goto-char (point-min))
                (should-error (brix-video-mpv-playlist-move-up) :type 'user-error)
                ;; A change of the list redraws the buffer.
                (setq playlist (butlast playlist))
                (with-current-buffer buf
                  (brix-ls-event '(:event property-change :name "playlist" :data nil)))
                (should (= (length tabulated-list-entries) 2)))
            (kill-buffer list-buffer)))))))

(ert-deftest brix-lists-mode-line-position ()
  "The mode line shows the item's place in a list of more than one."
  (brix-ls-with-player buf "/v/a.mkv"
    (cl-letf (((symbol-function 'brix-video-mpv-value)
               (lambda (name &optional _b)
                 (pcase name ("playlist" '((("filename" . "a")) (("filename" . "b")))) ("playlist-pos" 1)))))
      (should (equal (brix-video-mpv--mode-line-position) " [2/2]")))
    (cl-letf (((symbol-function 'brix-video-mpv-value)
               (lambda (name &optional _b)
                 (pcase name ("playlist" '((("filename" . "a")))) ("playlist-pos" 0)))))
      (should-not (brix-video-mpv--mode-line-position)))))

;;;; Network sources

(ert-deftest brix-lists-network-mode-line ()
  "The mode line says buffering (with the cache's fill) while libmpv waits for data,
and live for a network stream without a duration."
  (dolist (case '((((paused-for-cache . t) (cache-buffering-state . 45)) playing "buffering 45%")
                  (((paused-for-cache . t)) loading "buffering")
                  (((demuxer-via-network . t)) playing "live")
                  (((demuxer-via-network . t) (duration . 60.0)) playing nil)
                  (((demuxer-via-network . t)) failed nil)
                  (((duration . nil)) playing nil)))
    (ert-info ((format "%S" case))
      (cl-letf (((symbol-function 'brix-video-mpv-value)
                 (lambda (name &optional _b) (cdr (assq (intern name) (car case)))))
                ((symbol-function 'brix-video-mpv-state) (lambda (&optional _b) (cadr case))))
        (should (equal (brix-video-mpv--stream-mode-line) (nth 2 case)))))))

(ert-deftest brix-lists-connection-causes ()
  "A failed connection's status names its cause."
  (dolist (case '(("failed with code 111\n" "connection refused")
                  ("failed with code 110\n" "connection timed out")
                  ("failed with code 113\n" "no route to host")
                  ("" nil)))
    (should (equal (brix-video-mpv--connection-cause (car case)) (cadr case)))))

;;;; The positions file

(defmacro brix-ls-with-positions (file &rest body)
  "Run BODY with the positions file FILE (made fresh) and resuming on."
  (declare (indent 1))
  `(let* ((dir (brix-test-make-dir "lists-positions"))
          (,file (expand-file-name "positions.eld" dir))
          (brix-video-mpv-resume-file ,file)
          (brix-video-mpv-resume t))
     ,@body))

(ert-deftest brix-lists-positions-round-trip-and-limit ()
  "Positions read back as written, newest first, at most the limit; removed ones go."
  (brix-ls-with-positions file
    (brix-video-mpv--resume-update '(("/v/a.mkv" . 70.5) ("https://example.org/ü \"q\".webm" . 3600)))
    (should (= (brix-video-mpv-saved-position "/v/a.mkv") 70.5))
    (should (= (brix-video-mpv-saved-position "https://example.org/ü \"q\".webm") 3600.0))
    ;; A readable Lisp data file.
    (with-temp-buffer
      (insert-file-contents file)
      (should (string-prefix-p ";;; -*- lisp-data -*-" (buffer-string)))
      (should (listp (read (current-buffer)))))
    (let ((brix-video-mpv-resume-limit 5))
      (dotimes (i 8)
        (brix-video-mpv--resume-update (list (cons (format "/v/%d.mkv" i) (+ 100 i)))))
      (let ((entries (brix-video-mpv-resume-read)))
        (should (= (length entries) 5))
        (should (equal (mapcar #'car entries) '("/v/7.mkv" "/v/6.mkv" "/v/5.mkv" "/v/4.mkv" "/v/3.mkv")))))
    (brix-video-mpv--resume-update '(("/v/7.mkv")))
    (should-not (brix-video-mpv-saved-position "/v/7.mkv"))
    (should (= (brix-video-mpv-saved-position "/v/6.mkv") 106.0))
    ;; No temporary file or lock left behind.
    (should (equal (directory-files (file-name-directory file) nil "\\`[^.]\\|\\`\\.brix")
                   '("positions.eld")))))

(ert-deftest brix-lists-positions-bad-file-set-aside ()
  "A positions file that is not a list of entries is moved aside with a message,
counts as empty, and the next save writes a good one."
  (dolist (text '("((\"/v/a.mkv\" 70.0 1" "not a list" "((\"/v/a.mkv\" \"70\" 1.0))" "(1 2) trailing"))
    (ert-info (text)
      (brix-ls-with-positions file
        (write-region text nil file nil 'silent)
        (let ((messages nil))
          (cl-letf (((symbol-function 'message)
                     (lambda (fmt &rest args) (push (apply #'format fmt args) messages))))
            (should-not (brix-video-mpv-resume-read)))
          (should (cl-some (lambda (m) (string-match-p "kept aside as .*positions\\.eld\\.bad-" m))
                           messages)))
        (let ((aside (directory-files (file-name-directory file) t "\\.bad-")))
          (should (= (length aside) 1))
          (should (equal (brix-test-file-bytes (car aside)) text)))
        (brix-video-mpv--resume-update '(("/v/b.mkv" . 80)))
        (should (= (brix-video-mpv-saved-position "/v/b.mkv") 80.0))))))

(ert-deftest brix-lists-positions-saved-at-kill-emacs ()
  "Leaving Emacs saves the positions of the buffers still playing."
  (brix-ls-with-positions file
    (let ((result (brix-test-child
                   `((add-to-list 'load-path ,brix-ls-lisp-dir)
                     (require 'brix-video-mpv)
                     (setq brix-video-mpv-display 'software
                           brix-video-mpv-resume t
                           brix-video-mpv-resume-file ,file)
                     (dolist (case '(("/v/a.mkv" . 61.5) ("/v/b.mkv" . 3000.0)))
                       (with-current-buffer (brix-video-mpv-play (car case))
                         (run-hook-with-args 'brix-video-mpv-event-functions
                                             `(:event property-change :name "path" :data ,(car case)))
                         (run-hook-with-args 'brix-video-mpv-event-functions
                                             '(:event property-change :name "duration" :data 3600.0))
                         (run-hook-with-args 'brix-video-mpv-event-functions
                                             `(:event property-change :name "time-pos" :data ,(cdr case)))))
                     (kill-emacs 0))
                   (list (concat "BRIX_VIDEO_MPV_LIBRARY=" brix-test-standin)))))
      (should (eq (car result) 0))
      (should (= (brix-video-mpv-saved-position "/v/a.mkv") 61.5))
      (should (= (brix-video-mpv-saved-position "/v/b.mkv") 3000.0)))))

(ert-deftest brix-lists-positions-two-writers ()
  "Two Emacs sessions saving at once lose no entry and never leave a bad file."
  (brix-ls-with-positions file
    (let* ((n 40)
           (form (lambda (tag)
                   (prin1-to-string
                    `(progn
                       (add-to-list 'load-path ,brix-ls-lisp-dir)
                       (require 'brix-video-mpv-resume)
                       (setq brix-video-mpv-resume-file ,file)
                       (dotimes (i ,n)
                         (when (file-exists-p ,file)
                           ;; A reader between writes sees a whole file.
                           (with-temp-buffer
                             (insert-file-contents ,file)
                             (read (current-buffer))))
                         (brix-video-mpv--resume-update
                          (list (cons (format "/v/%s-%d.mkv" ,tag i) (+ 61 i)))))))))
           (procs (mapcar (lambda (tag)
                            (make-process :name (format "writer-%s" tag)
                                          :command (list brix-test-emacs "--batch" "-Q"
                                                         "--eval" (funcall form tag))
                                          :buffer (generate-new-buffer (format " *writer-%s*" tag))
                                          :connection-type 'pipe))
                          '("a" "b"))))
      (should (brix-test-wait-until (cl-notany #'process-live-p procs) 120))
      (dolist (p procs)
        (ert-info ((with-current-buffer (process-buffer p) (buffer-string)))
          (should (= (process-exit-status p) 0)))
        (kill-buffer (process-buffer p)))
      (let ((entries (brix-video-mpv-resume-read)))
        (should (= (length entries) (* 2 n)))
        (should (= (length (delete-dups (mapcar #'car entries))) (* 2 n))))
      (should-not (directory-files (file-name-directory file) nil "\\.bad-")))))

(ert-deftest brix-lists-resume-saves-on-kill-and-asks-on-play ()
  "Killing a buffer past the minimum saves its place; playing the source again
starts there, asking first with `ask'; a finished source's place goes."
  (brix-ls-with-positions file
    (let ((buf (let ((brix-video-mpv-display 'software)) (brix-video-mpv-play "/v/long.mkv"))))
      (with-current-buffer buf
        (brix-ls-event '(:event property-change :name "path" :data "/v/long.mkv"))
        (brix-ls-event '(:event property-change :name "duration" :data 600.0))
        (brix-ls-event '(:event property-change :name "time-pos" :data 70.25)))
      (kill-buffer buf))
    (should (= (brix-video-mpv-saved-position "/v/long.mkv") 70.25))
    ;; Too short a time: nothing saved.
    (let ((buf (let ((brix-video-mpv-display 'software)) (brix-video-mpv-play "/v/short.mkv"))))
      (with-current-buffer buf
        (brix-ls-event '(:event property-change :name "path" :data "/v/short.mkv"))
        (brix-ls-event '(:event property-change :name "time-pos" :data 30.0)))
      (kill-buffer buf))
    (should-not (brix-video-mpv-saved-position "/v/short.mkv"))
    ;; A live stream (no duration), or a source within seconds of its end: nothing.
    (dolist (case '(("https://example.org/live" nil 300.0) ("/v/near-end.mkv" 100.0 97.0)))
      (let ((buf (let ((brix-video-mpv-display 'software)) (brix-video-mpv-play (car case)))))
        (with-current-buffer buf
          (brix-ls-event `(:event property-change :name "path" :data ,(car case)))
          (brix-ls-event `(:event property-change :name "duration" :data ,(nth 1 case)))
          (brix-ls-event `(:event property-change :name "time-pos" :data ,(nth 2 case))))
        (kill-buffer buf))
      (should-not (brix-video-mpv-saved-position (car case))))
    ;; Asked, and answered yes or no.
    (dolist (answer '(nil t))
      (let ((brix-video-mpv-resume 'ask) (asked nil))
        (cl-letf (((symbol-function 'y-or-n-p) (lambda (prompt) (push prompt asked) answer)))
          (with-temp-buffer
            (should (equal (brix-video-mpv-resume-start "/v/long.mkv" nil) (and answer 70.25)))))
        (should (equal asked '("Resume long.mkv at 1:10? ")))))
    ;; An explicit start wins, without a question.
    (cl-letf (((symbol-function 'y-or-n-p) (lambda (&rest _) (error "Asked"))))
      (let ((brix-video-mpv-resume 'ask))
        (with-temp-buffer
          (should (= (brix-video-mpv-resume-start "/v/long.mkv" 5) 5)))))
    ;; Played to the end: the place is forgotten.
    (let ((buf (let ((brix-video-mpv-display 'software)) (brix-video-mpv-play "/v/long.mkv" 1))))
      (with-current-buffer buf
        (brix-ls-event '(:event property-change :name "path" :data "/v/long.mkv"))
        (brix-ls-event '(:event property-change :name "time-pos" :data 90.0))
        (brix-ls-event '(:event end-file :reason eof)))
      (kill-buffer buf))
    (should-not (brix-video-mpv-saved-position "/v/long.mkv"))
    ;; An item libmpv moves to starts at its place (asked while its buffer
    ;; is selected); the same item loaded again does not.
    (let ((buf (let ((brix-video-mpv-display 'software)) (brix-video-mpv-play "/v/first.mkv")))
          (seeks nil))
      (brix-video-mpv--resume-update '(("/v/later.mkv" . 80.0)))
      (cl-letf (((symbol-function 'brix-video-mpv-seek-to) (lambda (s &optional _b) (push s seeks))))
        (with-current-buffer buf
          (brix-ls-event '(:event property-change :name "path" :data "/v/first.mkv"))
          (brix-ls-event '(:event file-loaded))
          (brix-ls-event '(:event property-change :name "path" :data "/v/later.mkv"))
          (brix-ls-event '(:event file-loaded))
          (should (equal seeks '(80.0)))
          (brix-ls-event '(:event file-loaded))
          (should (equal seeks '(80.0)))))
      (kill-buffer buf))
    ;; Each item of a list keeps its own place when libmpv moves on.
    (let ((buf (let ((brix-video-mpv-display 'software)) (brix-video-mpv-play "/v/one.mkv"))))
      (with-current-buffer buf
        (brix-ls-event '(:event property-change :name "path" :data "/v/one.mkv"))
        (brix-ls-event '(:event property-change :name "duration" :data 600.0))
        (brix-ls-event '(:event property-change :name "time-pos" :data 65.0))
        ;; libmpv ends the item before it reports the next one's values.
        (brix-ls-event '(:event end-file :reason stop))
        (brix-ls-event '(:event property-change :name "time-pos" :data 0.0))
        (brix-ls-event '(:event property-change :name "duration" :data 30.0))
        (brix-ls-event '(:event property-change :name "path" :data "/v/two.mkv"))
        (should (= (brix-video-mpv-saved-position "/v/one.mkv") 65.0))
        (brix-video-mpv-forget-position "/v/one.mkv")
        (should-not (brix-video-mpv-saved-position "/v/one.mkv")))
      (kill-buffer buf))))

;; Event handling runs from the player's timer and its pipe; a question
;; asked inside it would let both handle the next events underneath it.
(ert-deftest brix-lists-resume-asks-after-the-events ()
  "With `ask', the question about an item libmpv moved to is asked after
the events were handled, not inside that, in the echo area, and a yes
still seeks there."
  (brix-ls-with-positions file
    (brix-video-mpv--resume-update '(("/v/later.mkv" . 80.0)))
    (let ((brix-video-mpv-resume 'ask) (asked nil) (seeks nil))
      (cl-letf (((symbol-function 'y-or-n-p)
                 (lambda (_prompt)
                   (let ((inside nil))
                     (mapbacktrace (lambda (_evald fun _args _flags)
                                     (when (eq fun 'brix-video-mpv--handle-events)
                                       (setq inside t))))
                     ;; No mouse asked for it: a question in the echo area,
                     ;; not a dialog box (a list here makes a dialog).
                     (push (list inside (listp last-nonmenu-event)) asked))
                   t))
                ((symbol-function 'brix-video-mpv-seek-to)
                 (lambda (s &optional _b) (push s seeks) t)))
        (brix-test-with-standin-buffer buf "/v/first.mkv"
          (set-window-buffer (selected-window) buf)
          ;; libmpv moves on to another item by itself.
          (brix-video-mpv-command "set" "path" "/v/later.mkv")
          (brix-video-mpv-command "loadfile" "/v/later.mkv")
          (should (brix-test-wait-until seeks 5))
          (should (equal asked '((nil nil))))
          (should (equal seeks '(80.0))))))))

(ert-deftest brix-lists-resume-after-the-item-ended-plays-on ()
  "A yes given once the item played to its end meanwhile plays on from the place."
  (brix-ls-with-positions file
    (brix-video-mpv--resume-update '(("/v/later.mkv" . 80.0)))
    (let ((brix-video-mpv-resume 'ask) (seeks nil))
      (brix-test-with-standin-buffer buf "/v/first.mkv"
        (cl-letf (((symbol-function 'y-or-n-p)
                   (lambda (_prompt)
                     ;; The question waited until the item ended.
                     (with-current-buffer buf
                       (brix-video-mpv-command "set" "pause" "yes")
                       (brix-video-mpv--set-state 'finished))
                     t))
                  ((symbol-function 'brix-video-mpv-seek-to)
                   (lambda (s &optional _b) (push s seeks) t)))
          (set-window-buffer (selected-window) buf)
          (brix-video-mpv-command "set" "path" "/v/later.mkv")
          (brix-video-mpv-command "loadfile" "/v/later.mkv")
          (should (brix-test-wait-until seeks 5))
          (should (equal seeks '(80.0)))
          (should-not (brix-video-mpv-paused-p)))))))

;;;; Bookmarks

(ert-deftest brix-lists-bookmark-record-and-jump ()
  "A bookmark records the source and time; jumping seeks the player that plays it,
or plays it at that time in a new one."
  (brix-ls-with-player buf "/v/talk.mkv"
    (cl-letf (((symbol-function 'brix-video-mpv-position) (lambda (&optional _b) 75.5)))
      (let ((record (funcall bookmark-make-record-function)))
        (should (equal (car record) "talk.mkv at 1:15"))
        (should (equal (bookmark-prop-get record 'filename) "/v/talk.mkv"))
        (should (equal (bookmark-prop-get record 'brix-video-mpv-source) "/v/talk.mkv"))
        (should (= (bookmark-prop-get record 'brix-video-mpv-time) 75.5))
        (should (eq (bookmark-prop-get record 'handler) 'brix-video-mpv-bookmark-jump))
        ;; A URL is the bookmark's location, not a file name.
        (cl-letf (((symbol-function 'brix-video-mpv-source)
                   (lambda (&optional _b) "https://example.org/v.webm")))
          (let ((url-record (funcall bookmark-make-record-function)))
            (should-not (bookmark-prop-get url-record 'filename))
            (should (equal (bookmark-prop-get url-record 'location) "https://example.org/v.webm"))))
        ;; The player of that source seeks.
        (let ((seeks nil))
          (cl-letf (((symbol-function 'brix-video-mpv-seek-to)
                     (lambda (s &optional b) (push (list s (or b (current-buffer))) seeks)))
                    ((symbol-function 'brix-video-mpv-play) (lambda (&rest _) (error "Played"))))
            (with-temp-buffer
              (brix-video-mpv-bookmark-jump record)
              (should (eq (current-buffer) buf))))
          (should (equal seeks (list (list 75.5 buf)))))
        ;; No player of that source: a new one at that time.
        (let ((played nil))
          (cl-letf (((symbol-function 'brix-video-mpv-play)
                     (lambda (source &optional start) (push (list source start) played)
                       (get-buffer-create " *played*"))))
            (with-temp-buffer
              (brix-video-mpv-bookmark-jump
               `("x" (brix-video-mpv-source . "https://example.org/v.webm")
                 (brix-video-mpv-time . 12.0) (handler . brix-video-mpv-bookmark-jump)))
              (should (equal (buffer-name) " *played*"))
              (kill-buffer)))
          (should (equal played '(("https://example.org/v.webm" 12.0)))))))))

;;; standin-lists-tests.el ends here
