;;; demo.el --- show the module at work from a terminal  -*- lexical-binding: t -*-

(defun brix-demo-main (module video)
  "Load MODULE and report what it finds; VIDEO is the file to play, if any."
  (module-load module)
  (let ((version (brix-video-mpv--native-version)))
    (if (not version)
        (progn (princ "libmpv: not found\n") (kill-emacs 1))
      (princ (format "libmpv: found, client API %d.%d\n"
                     (ash version -16) (logand version #xffff))))
    (ignore video)))
