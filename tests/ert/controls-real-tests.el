;;; controls-real-tests.el --- tracks, chapters, times and loops against Debian's libmpv  -*- lexical-binding: t -*-

;; A Matroska file made here with ffmpeg: 12 s of a test pattern with a
;; key frame only every 10 s, two audio tracks (440 and 880 Hz), two SRT
;; subtitle tracks (English, French) and three chapters of 4 s.  The
;; player buffer's commands must reach the right track, chapter and time
;; in the real libmpv.  Batch Emacs shows no images, so the tests pretend
;; that it does, as lisp-real-tests.el does.

;;; Code:

(require 'brix-test)
(require 'brix-video-mpv)

(defvar brix-cr-file nil "The test file, once made.")

(defun brix-cr-write (file text)
  "Write TEXT into FILE."
  (with-temp-file file (insert text)))

(defun brix-cr-file ()
  "The test file, made on first use in a scratch folder."
  (or (and brix-cr-file (file-exists-p brix-cr-file) brix-cr-file)
      (let* ((dir (brix-test-make-dir "controls-real"))
             (out (expand-file-name "tracks.mkv" dir))
             (en (expand-file-name "en.srt" dir))
             (fr (expand-file-name "fr.srt" dir))
             (meta (expand-file-name "chapters.txt" dir)))
        (brix-cr-write en "1\n00:00:00,000 --> 00:00:12,000\nHello\n")
        (brix-cr-write fr "1\n00:00:00,000 --> 00:00:12,000\nBonjour\n")
        (brix-cr-write meta (concat ";FFMETADATA1\n"
                                    (mapconcat
                                     (lambda (c)
                                       (format "[CHAPTER]\nTIMEBASE=1/1000\nSTART=%d\nEND=%d\ntitle=%s\n"
                                               (* 4000 (car c)) (* 4000 (1+ (car c))) (cdr c)))
                                     '((0 . "Opening") (1 . "Middle") (2 . "End")) "")))
        (with-temp-buffer
          (let ((code (call-process
                       "ffmpeg" nil t nil "-nostdin" "-loglevel" "error" "-y"
                       "-f" "lavfi" "-i" "testsrc2=size=320x180:rate=25:duration=12"
                       "-f" "lavfi" "-i" "sine=frequency=440:duration=12"
                       "-f" "lavfi" "-i" "sine=frequency=880:duration=12"
                       "-i" en "-i" fr "-i" meta
                       "-map" "0:v" "-map" "1:a" "-map" "2:a" "-map" "3" "-map" "4"
                       "-map_chapters" "5"
                       "-metadata:s:a:0" "language=eng" "-metadata:s:a:1" "language=fre"
                       "-metadata:s:s:0" "language=eng" "-metadata:s:s:1" "language=fre"
                       "-c:v" "mpeg4" "-q:v" "5" "-g" "250" "-c:a" "aac" "-c:s" "srt" out)))
            (unless (eq code 0)
              (error "ffmpeg could not make the test file: %s" (buffer-string)))))
        (setq brix-cr-file out))))

(defmacro brix-cr-with-player (var &rest body)
  "Play the test file, then pause it, in a buffer bound to VAR and run BODY there."
  (declare (indent 1))
  `(brix-test-with-real-buffer ,var (brix-cr-file)
     (should (brix-test-wait-until
              (and (memq (brix-video-mpv-state) '(playing paused))
                   (consp (brix-video-mpv-value "track-list"))
                   (consp (brix-video-mpv-value "chapter-list")))
              20))
     (brix-video-mpv-set-property "pause" t)
     ,@body))

(defun brix-cr-position ()
  "The player's position now, read from libmpv."
  (brix-video-mpv-property "time-pos" 'float))

(defun brix-cr-settled-near (seconds tolerance)
  "Wait until the player is not seeking and is within TOLERANCE of SECONDS."
  (brix-test-wait-until
   (and (not (brix-video-mpv-property "seeking" 'bool))
        (let ((pos (brix-cr-position)))
          (and pos (< (abs (- pos seconds)) tolerance))))
   10))

(ert-deftest brix-controls-real-tracks ()
  "Choosing a subtitle or audio track sets libmpv's sid and aid; cycling and hiding too."
  (brix-cr-with-player buf
    (let ((tracks (brix-video-mpv-value "track-list")))
      (should (equal (mapcar #'car (brix-video-mpv--track-candidates tracks "audio"))
                     '("1: eng (aac) default" "2: fre (aac)")))
      (should (equal (mapcar #'cdr (brix-video-mpv--track-candidates tracks "sub"))
                     '(1 2 "no"))))
    ;; i names the audio device and every track, once libmpv has opened it.
    (should (brix-test-wait-until (brix-video-mpv-property "current-ao" 'string) 10))
    (let ((info (let ((inhibit-message t)) (brix-video-mpv-info))))
      (should (string-match-p "audio: aac through null" info))
      (should (string-match-p "audio tracks: 1: eng (aac) default; 2: fre (aac)" info))
      (should (string-match-p "subtitles: 1: eng (subrip).*; 2: fre (subrip)" info)))
    (cl-letf (((symbol-function 'completing-read)
               (lambda (_prompt candidates &rest _)
                 (car (cl-find-if (lambda (c) (string-match-p " fre " (car c))) candidates)))))
      (call-interactively #'brix-video-mpv-select-subtitle)
      (should (brix-test-wait-until (eql (brix-video-mpv-property "sid") 2)))
      (call-interactively #'brix-video-mpv-select-audio)
      (should (brix-test-wait-until (eql (brix-video-mpv-property "aid") 2))))
    (brix-video-mpv-select-subtitle "no")
    (should (brix-test-wait-until (member (brix-video-mpv-property "sid") '("no" nil))))
    (brix-video-mpv-cycle-subtitle)
    (should (brix-test-wait-until (eql (brix-video-mpv-property "sid") 1)))
    ;; As in mpv, after the last audio track comes none, then the first.
    (brix-video-mpv-cycle-audio)
    (should (brix-test-wait-until (null (brix-video-mpv-property "aid"))))
    (brix-video-mpv-cycle-audio)
    (should (brix-test-wait-until (eql (brix-video-mpv-property "aid") 1)))
    (let ((shown (brix-video-mpv-property "sub-visibility" 'bool)))
      (brix-video-mpv-toggle-subtitles)
      (should (eq (not (brix-video-mpv-property "sub-visibility" 'bool)) (and shown t))))
    ;; The mode line follows, from the followed values.
    (should (brix-test-wait-until
             (string-match-p "audio eng sub eng" (or (brix-video-mpv--controls-mode-line) ""))))))

(ert-deftest brix-controls-real-chapters ()
  "Chapter keys land in the chapter asked for, at its start."
  (brix-cr-with-player buf
    (should (equal (mapcar #'car (brix-video-mpv--chapter-candidates
                                  (brix-video-mpv-value "chapter-list")))
                   '("1. Opening (0:00)" "2. Middle (0:04)" "3. End (0:08)")))
    (brix-video-mpv-next-chapter)
    (should (brix-cr-settled-near 4.0 0.1))
    (should (eql (brix-video-mpv-property "chapter" 'int) 1))
    (brix-video-mpv-next-chapter)
    (should (brix-cr-settled-near 8.0 0.1))
    (should (eql (brix-video-mpv-property "chapter" 'int) 2))
    (brix-video-mpv-previous-chapter 2)
    (should (brix-cr-settled-near 0.0 0.1))
    (brix-video-mpv-select-chapter 1)
    (should (brix-cr-settled-near 4.0 0.1))
    (should (brix-test-wait-until
             (string-match-p "ch 2/3 Middle" (or (brix-video-mpv--controls-mode-line) ""))))))

(ert-deftest brix-controls-real-times ()
  "t 0:07 lands at 7 s within a frame; a prefix scales the arrows, which seek exactly
even ten seconds away from a key frame."
  (brix-cr-with-player buf
    (brix-video-mpv-go-to-time "0:07")
    (should (brix-cr-settled-near 7.0 0.041))
    (brix-video-mpv-go-to-time "-5")
    (should (brix-cr-settled-near 2.0 0.041))
    (brix-video-mpv-go-to-time "50%")
    (should (brix-cr-settled-near 6.0 0.041))
    (brix-video-mpv-seek-to 1.0)
    (should (brix-cr-settled-near 1.0 0.041))
    ;; Twice the 5 s step, to 11 s: a key-frame seek would stop at 10.
    (brix-video-mpv-seek-forward 2)
    (should (brix-cr-settled-near 11.0 0.041))
    (brix-video-mpv-seek-backward-exact 3)
    (should (brix-cr-settled-near 8.0 0.041))))

(ert-deftest brix-controls-real-ab-loop ()
  "l at 2 s and at 3 s makes libmpv play that second over and over; l again stops it."
  (brix-cr-with-player buf
    (brix-video-mpv-seek-to 2.0)
    (should (brix-cr-settled-near 2.0 0.041))
    (brix-video-mpv-ab-loop)
    (brix-video-mpv-seek-to 3.0)
    (should (brix-cr-settled-near 3.0 0.041))
    (brix-video-mpv-ab-loop)
    (should (eq (brix-video-mpv--ab-loop-state (brix-video-mpv-property "ab-loop-a")
                                               (brix-video-mpv-property "ab-loop-b"))
                'ab))
    (brix-video-mpv-seek-to 2.0)
    (should (brix-cr-settled-near 2.0 0.041))
    (brix-video-mpv-set-property "pause" nil)
    ;; Playing on, the position comes back to the loop's start.
    (let ((late nil) (back nil))
      (should (brix-test-wait-until
               (let ((pos (brix-cr-position)))
                 (when (and pos (> pos 2.7)) (setq late t))
                 (when (and late pos (< pos 2.3)) (setq back t))
                 back)
               10)))
    (should (< (brix-cr-position) 3.1))
    (brix-video-mpv-ab-loop)
    (should (eq (brix-video-mpv--ab-loop-state (brix-video-mpv-property "ab-loop-a")
                                               (brix-video-mpv-property "ab-loop-b"))
                'none))))

(ert-deftest brix-controls-real-no-sound-device ()
  "Sound that no device plays is said once, and the mode line shows it instead of a volume.
ALSA is asked for: where it finds no device, libmpv plays without sound."
  (let ((messages nil))
    (cl-letf (((symbol-function 'display-images-p) (lambda (&rest _) t))
              ((symbol-function 'image-flush) #'ignore)
              ((symbol-function 'message)
               (lambda (fmt &rest args) (when fmt (push (apply #'format fmt args) messages)))))
      (let* ((brix-video-mpv-display 'software)
             (brix-video-mpv-mpv-options '(("ao" . "alsa")))
             (buf (save-current-buffer (brix-video-mpv-play (brix-cr-file)))))
        (unwind-protect
            (with-current-buffer buf
              (should (brix-test-wait-until
                       (and (eq (brix-video-mpv-state) 'playing)
                            (> (or (brix-video-mpv-property "time-pos" 'float) 0) 0.2))
                       20))
              (skip-unless (not (brix-video-mpv-property "current-ao")))
              (should (brix-test-wait-until (string-match-p " no sound" mode-line-process) 5))
              (should-not (string-match-p "vol " mode-line-process))
              (should (= 1 (cl-count-if (lambda (m) (string-prefix-p "No audio output" m))
                                        messages)))
              (should (string-match-p "through no audio device"
                                      (let ((inhibit-message t)) (brix-video-mpv-info)))))
          (kill-buffer buf))))))

;;; controls-real-tests.el ends here
