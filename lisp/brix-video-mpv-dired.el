;;; brix-video-mpv-dired.el --- Play files from Dired  -*- lexical-binding: t -*-

;; Copyright (C) 2026 The brix-video-mpv developers

;; Author: The brix-video-mpv developers
;; Keywords: multimedia, files

;; This program is free software; you can redistribute it and/or modify
;; it under the terms of the GNU General Public License as published by
;; the Free Software Foundation, either version 3 of the License, or
;; (at your option) any later version.

;; This program is distributed in the hope that it will be useful,
;; but WITHOUT ANY WARRANTY; without even the implied warranty of
;; MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.  See the
;; GNU General Public License for more details.

;; You should have received a copy of the GNU General Public License
;; along with this program.  If not, see <https://www.gnu.org/licenses/>.

;;; Commentary:

;; `M-x brix-video-mpv-dired-play' in Dired plays the marked files (or
;; the file at point) as a list, in a player buffer in another window,
;; and leaves Dired selected.  In that player buffer, `n' and `p' play
;; the next and previous media file of the Dired buffer, as image-mode
;; does for images.  No key is bound in Dired; for one:
;;
;;   (add-hook 'dired-mode-hook
;;             (lambda () (local-set-key (kbd "C-c v") #'brix-video-mpv-dired-play)))

;;; Code:

(require 'cl-lib)
(require 'dired)
(require 'brix-video-mpv)

(defvar-local brix-video-mpv-dired-buffer nil
  "The Dired buffer the current player buffer was started from, or nil.")

(defvar brix-video-mpv-dired-player-mode-map
  (let ((map (make-sparse-keymap)))
    (define-key map "n" #'brix-video-mpv-dired-next-file)
    (define-key map "p" #'brix-video-mpv-dired-previous-file)
    map)
  "Keys of a player buffer started from Dired.")

(define-minor-mode brix-video-mpv-dired-player-mode
  "Minor mode of a player buffer started from Dired.
\\<brix-video-mpv-dired-player-mode-map>\\[brix-video-mpv-dired-next-file] and \
\\[brix-video-mpv-dired-previous-file] play the next and previous media file of
that Dired buffer."
  :lighter nil
  :keymap brix-video-mpv-dired-player-mode-map)

(defun brix-video-mpv--dired-files ()
  "The marked files of the current Dired buffer, or the file at point.
Of several files, those that hold no media (by their names) are left
out, unless no other is marked."
  (let* ((files (or (dired-get-marked-files nil nil nil nil t)
                    (user-error "No file on this line")))
         (media (cl-remove-if-not (lambda (f) (or (file-directory-p f)
                                                  (brix-video-mpv-media-file-p f)
                                                  (brix-video-mpv-playlist-file-p f)))
                                  files)))
    (if (and (cdr files) media) media files)))

(defun brix-video-mpv--dired-window ()
  "A window other than the selected one to play in, made when there is none."
  (let ((dired-window (selected-window)))
    (or (seq-find (lambda (w) (and (not (eq w dired-window))
                                   (with-current-buffer (window-buffer w)
                                     (derived-mode-p 'brix-video-mpv-mode))))
                  (window-list nil 'nomini))
        (let ((pop-up-windows t))
          (window-normalize-window
           (display-buffer (get-buffer-create " *brix-video-mpv place*")
                           '((display-buffer-use-some-window display-buffer-pop-up-window)
                             (inhibit-same-window . t))))))))

;;;###autoload
(defun brix-video-mpv-dired-play ()
  "Play the marked files, or the file at point, in a player in another window.
Marked directories and playlist files play what they hold.  Dired stays
selected; in the player buffer, \\<brix-video-mpv-dired-player-mode-map>\
\\[brix-video-mpv-dired-next-file] and \\[brix-video-mpv-dired-previous-file]
move through this Dired buffer's media files."
  (interactive)
  (unless (derived-mode-p 'dired-mode)
    (user-error "Not in a Dired buffer"))
  (let* ((dired (current-buffer))
         (items (brix-video-mpv-playlist-items (brix-video-mpv--dired-files)))
         (window (brix-video-mpv--dired-window))
         (buffer (unwind-protect
                     (with-selected-window window
                       (brix-video-mpv-play items))
                   ;; The buffer that held the new window's place.
                   (let ((spare (get-buffer " *brix-video-mpv place*")))
                     (when spare (kill-buffer spare))))))
    (with-current-buffer buffer
      (setq brix-video-mpv-dired-buffer dired)
      (brix-video-mpv-dired-player-mode 1))
    buffer))

(defun brix-video-mpv--dired-neighbour (dired file step)
  "The media file STEP lines from FILE in DIRED (1 next, -1 previous), or nil.
Point in DIRED moves to it."
  (with-current-buffer dired
    (save-excursion
      (when (dired-goto-file file)
        (let ((found nil))
          (while (and (not found) (zerop (forward-line step)) (not (eobp)))
            (let ((name (dired-get-filename nil t)))
              (when (and name (not (file-directory-p name))
                         (brix-video-mpv-media-file-p name))
                (setq found name))))
          found)))))

(defun brix-video-mpv--dired-step (step)
  "Play the media file STEP lines from the current one in the Dired buffer."
  (let ((dired brix-video-mpv-dired-buffer)
        (source (brix-video-mpv-source)))
    (unless (buffer-live-p dired)
      (user-error "The Dired buffer this video came from is gone"))
    (let ((file (and source (brix-video-mpv--dired-neighbour dired source step))))
      (unless file
        (user-error "No %s media file in %s" (if (> step 0) "next" "previous") (buffer-name dired)))
      (brix-video-mpv-open file)
      ;; Point in Dired follows, in every window that shows it.
      (with-current-buffer dired
        (dired-goto-file file)
        (dolist (w (get-buffer-window-list dired nil t))
          (set-window-point w (point))))
      file)))

(defun brix-video-mpv-dired-next-file ()
  "Play the next media file of the Dired buffer this player came from."
  (interactive)
  (brix-video-mpv--dired-step 1))

(defun brix-video-mpv-dired-previous-file ()
  "Play the previous media file of the Dired buffer this player came from."
  (interactive)
  (brix-video-mpv--dired-step -1))

(provide 'brix-video-mpv-dired)
;;; brix-video-mpv-dired.el ends here
