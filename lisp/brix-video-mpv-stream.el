;;; brix-video-mpv-stream.el --- Sources played over the network  -*- lexical-binding: t -*-

;; Copyright (C) 2026 The brix-video-mpv developers

;; Author: The brix-video-mpv developers
;; Keywords: multimedia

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

;; URLs play like files (with a prefix argument, `brix-video-mpv-play'
;; asks for one; where yt-dlp is installed, libmpv also opens the pages
;; of the sites it knows).  While libmpv waits for data the mode line
;; says "buffering" and how full its cache is; a live stream, which has
;; no duration, says "live".  libmpv reports a failed URL only as
;; "loading failed", so for an http(s) URL that fails this file tries
;; the connection itself and adds what went wrong (connection refused,
;; unknown host, ...) to the card in the buffer's body.

;;; Code:

(require 'cl-lib)
(require 'url-parse)
(require 'brix-video-mpv)
(require 'brix-video-mpv-card)

(defun brix-video-mpv--stream-mode-line ()
  "The mode line's word for a network source: buffering or live, or nil."
  (cond ((brix-video-mpv-value "paused-for-cache")
         (let ((fill (brix-video-mpv-value "cache-buffering-state")))
           (if (integerp fill) (format "buffering %d%%" fill) "buffering")))
        ((and (brix-video-mpv-value "demuxer-via-network")
              (memq (brix-video-mpv-state) '(playing paused))
              (not (numberp (brix-video-mpv-value "duration"))))
         "live")))

(add-to-list 'brix-video-mpv-mode-line-segments #'brix-video-mpv--stream-mode-line t)

(defun brix-video-mpv--connection-cause (status)
  "A short reason from a network process's failed STATUS text, or nil."
  (let ((text (string-trim (or status ""))))
    (cond ((string-match-p "code 111\\|refused" text) "connection refused")
          ((string-match-p "code 110\\|timed out" text) "connection timed out")
          ((string-match-p "code 113\\|no route" text) "no route to host")
          ((string-match-p "code 101\\|unreachable" text) "network unreachable")
          ((string-empty-p text) nil)
          (t text))))

(defun brix-video-mpv--probe-url (url buffer failure)
  "Try to connect to URL's host and port; add the outcome to BUFFER's card.
FAILURE is libmpv's own error text.  The connection never blocks Emacs:
it is made in the background and closed at once."
  (let* ((parsed (url-generic-parse-url url))
         (host (url-host parsed))
         (port (or (url-portspec parsed) (if (equal (url-type parsed) "https") 443 80)))
         (report
          (lambda (cause)
            (when (and cause (buffer-live-p buffer))
              (with-current-buffer buffer
                (when (and (eq brix-video-mpv--card-kind 'failure)
                           (equal (brix-video-mpv-source) url))
                  ;; Only the reason changes: the hint and libmpv's
                  ;; error lines others added stay.
                  (let ((lines brix-video-mpv-card-lines)
                        (reason (format "%s (%s, %s port %s)" failure cause host port)))
                    (brix-video-mpv-show-card
                     (if (member failure lines)
                         (cl-substitute reason failure lines :test #'equal :count 1)
                       (append lines (list reason)))
                     'failure))
                  (message "Cannot play %s: %s (%s)" url failure cause)))))))
    (when (and host (not (string-empty-p host)))
      (condition-case err
          (make-network-process
           :name "brix-video-mpv probe" :host host :service port :nowait t :noquery t
           :buffer nil
           :sentinel (lambda (proc event)
                       (unless (or (eq (process-status proc) 'connect)
                                   (process-get proc 'brix-done))
                         (let ((ok (memq (process-status proc) '(open run))))
                           (process-put proc 'brix-done t)
                           (delete-process proc)
                           (funcall report
                                    (if ok "the server answers; the source itself failed"
                                      (brix-video-mpv--connection-cause event)))))))
        (error (funcall report (brix-video-mpv--connection-cause
                                (error-message-string err))))))))

(defun brix-video-mpv--stream-event (event)
  "Look into the failure of an http(s) source that EVENT reports."
  (when (and (eq (plist-get event :event) 'end-file)
             (eq (plist-get event :reason) 'error))
    (let ((source (brix-video-mpv-source)))
      (when (and source (string-match-p "\\`https?://" source))
        (brix-video-mpv--probe-url source (current-buffer)
                                   (or brix-video-mpv--error (plist-get event :error) "loading failed"))))))

(add-hook 'brix-video-mpv-event-functions #'brix-video-mpv--stream-event t)

(provide 'brix-video-mpv-stream)
;;; brix-video-mpv-stream.el ends here
