/*
 * Ties a cancel to the start's download: flag and pointer share one lock, so whichever of cancel()
 * and attach() comes second stops it.
 */
#include "audio/track_start.h"

namespace halvo::audio {

void TrackStart::cancel() {
  std::shared_ptr<Download> download;
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    download = download_;
  }
  // Called after the lock is released, so cancelled() needn't wait for it.
  if (download) download->stop();
}

bool TrackStart::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

void TrackStart::attach(std::shared_ptr<Download> download) {
  bool stop_now;
  {
    std::lock_guard lock(mutex_);
    download_ = download;
    stop_now = cancelled_;
  }
  if (stop_now && download) download->stop();
}

Result<std::unique_ptr<Decoder>> TrackStart::open(StreamReader reader) const {
  return Decoder::open(std::move(reader), ReadLimits{first_bytes_timeout_, {}});
}

}  // namespace halvo::audio
