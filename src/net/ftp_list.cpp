// Listings of CFtpClient: the names in a folder that match a mask, handed out one by one.
#include <algorithm>

#include "net/ftp_client.h"
#include "net/ftp_listing.h"

namespace tarnvik {

// Stops at the size cap or at any nonzero result of ReceiveData, so a broken connection yields the
// part received so far, just as a normal end does.
std::string CFtpClient::GatherListing() {
  std::string listing;
  char buffer[1024];
  std::size_t received = 0;
  while (listing.size() < kMaxListingBytes && ReceiveData(buffer, sizeof buffer, received) == 0) {
    // A NUL drops the rest of its own block only; the next block is appended again.
    listing.append(buffer, std::find(buffer, buffer + received, '\0'));
  }
  return listing;
}

int CFtpClient::ListFirst(const std::string& maskPath, std::string& name) {
  ClearList();
  const std::string directory = DirectoryPart(maskPath);
  const int rc = StartTransfer(Transfer::Listing, "LIST " + directory + "\r\n", 0);
  if (rc != 0) return rc;
  const std::string listing = GatherListing();
  // The result is ignored: names already received count even if the final reply is an error.
  FinishTransfer();
  for (auto& entry : ParseListing(listing)) {
    if (MatchMask(maskPath, directory + "/" + entry)) names_.push_back(std::move(entry));
  }
  if (names_.empty()) {
    lastError_ = "Подходящих файлов не найдено";
    return kFtpNoMatch;
  }
  name = names_[0];
  nextName_ = 1;
  return 0;
}

// Running out clears the list, so further calls keep failing until ListFirst refills it.
int CFtpClient::ListNext(std::string& name) {
  if (nextName_ >= names_.size()) {
    ClearList();
    lastError_ = "Нет подходящих файлов";
    return kFtpNoReply;
  }
  name = names_[nextName_++];
  return 0;
}

void CFtpClient::ClearList() {
  names_.clear();
  nextName_ = 0;
}

}  // namespace tarnvik
