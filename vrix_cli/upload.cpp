/*
 * Uploads one local file and then tags the stored object with the SHA-1 of the bytes sent.
 * UploadFile wraps the source in a HashingUploadSource and hands it to Send, which fills the
 * client's upload options and, with a journal, adds two callbacks: one skips the parts the journal
 * lists, the other records each part the service stores. When the service answers that a journal's
 * parts are gone, the journal is restarted and Send runs a second time. After a successful send
 * the journal is removed, the digest is finished and SetUploadedAttributes writes it with the
 * plan's attributes.
 */
#include "upload.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>

#include "content_digest.h"
#include "upload_journal.h"
#include "vrixsdk/printable.h"

namespace vrixcli {

bool StampOf(const std::string& path, FileStamp* stamp, std::string* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    *error = "cannot stat " + path + ": " + std::strerror(errno);
    return false;
  }
  stamp->size = static_cast<std::uint64_t>(st.st_size);
  // Nanoseconds since the epoch: tv_sec 2 with tv_nsec 5 gives 2000000005.
  stamp->mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

namespace {

vrixsdk::StatusOr<vrixsdk::UploadResult> Send(vrixsdk::Client& client,
                                              vrixsdk::UploadSource& source,
                                              const UploadPlan& plan, ProgressCounters* progress) {
  vrixsdk::UploadOptions options;
  // A part size of 0 becomes 1, so the client is never handed a zero part size.
  options.part_size = plan.part_size == 0 ? 1 : plan.part_size;
  options.jobs = plan.jobs;
  options.file_name = plan.file_name;
  if (progress != nullptr) {
    options.progress = [progress](std::uint64_t n) { progress->bytes += n; };
  }
  if (plan.journal != nullptr) {
    UploadJournal* journal = plan.journal;
    options.upload_id = journal->upload_id();
    const std::uint64_t size = source.size();
    // Tells the client whether the part at `offset` is already stored. Skipped bytes still count
    // as progress, so the total reaches the file's size; the last part may be short: a 20 MiB file
    // in 8 MiB parts gives 4 MiB at offset 16 MiB.
    options.part_stored = [journal, progress, size, &options](std::uint64_t offset) {
      if (journal->Accepted().count(offset) == 0) return false;
      if (progress != nullptr) progress->bytes += std::min(options.part_size, size - offset);
      return true;
    };
    // A journal write that fails becomes a local status handed back to the client.
    options.on_part_stored = [journal](std::uint64_t offset, std::uint64_t) {
      std::string why;
      return journal->Record(offset, &why) ? vrixsdk::Status() : vrixsdk::Status::Local(why);
    };
  }
  return client.Upload(plan.bucket, plan.remote_path, source, options);
}

// The service no longer holds the parts a journal lists: it answers the
// completion that parts are missing.
bool PartsMissing(const vrixsdk::Status& status) {
  return status.kind() == vrixsdk::StatusKind::kService &&
         (status.service_code() == vrixsdk::kServiceCodeNoParts ||
          status.service_code() == vrixsdk::kServiceCodePartsGap);
}

}  // namespace

bool SetUploadedAttributes(vrixsdk::Client& client, const std::string& bucket,
                           const std::string& path, vrixsdk::Attributes attributes,
                           const std::string& sha1, std::string* error) {
  // The digest goes into the same map, so it is set in the same request as the plan's attributes.
  attributes[kSha1Attribute] = sha1;
  const vrixsdk::Status set = client.SetAttributes(bucket, path, attributes);
  if (set.ok()) return true;
  *error = "stored, but its digest and attributes were not set (" + Describe(set) + ")";
  // A second request sets only an empty digest. Its outcome picks the ending of *error.
  const vrixsdk::Status cleared = client.SetAttributes(bucket, path, {{kSha1Attribute, ""}});
  *error += cleared.ok() ? "; its earlier digest is cleared"
                         : "; an earlier digest may still be there, and a download then fails";
  return false;
}

bool UploadFile(vrixsdk::Client& client, vrixsdk::UploadSource& file, const UploadPlan& plan,
                ProgressCounters* progress, std::ostream& warnings, std::string* error,
                std::string* sha1) {
  // Parts read ahead of one not yet read are held for the digest up to what
  // the parts in flight take.
  const std::uint64_t jobs = static_cast<std::uint64_t>(plan.jobs < 1 ? 1 : plan.jobs);
  // The hashing buffer is bounded by the parts in flight: 16 jobs of 8 MiB hold at most 128 MiB.
  HashingUploadSource source(file, jobs * std::max<std::uint64_t>(plan.part_size, 1));
  vrixsdk::StatusOr<vrixsdk::UploadResult> sent = Send(client, source, plan, progress);
  // The upload is retried only once, and only when the journal listed parts and the service code
  // says those parts are missing.
  if (!sent && plan.journal != nullptr && !plan.journal->Accepted().empty() &&
      PartsMissing(sent.status())) {
    warnings << "vrix: warning: the service no longer holds the parts listed in "
             << vrixsdk::Printable(plan.journal->path()) << " ("
             << sent.status().ToString() << "); starting the upload over\n";
    std::string why;
    if (!plan.journal->Restart(&why)) {
      *error = why;
      return false;
    }
    // After the restart every part is sent again, so the progress count starts from zero.
    if (progress != nullptr) progress->bytes = 0;
    sent = Send(client, source, plan, progress);
  }
  if (!sent) {
    *error = Describe(sent.status());
    return false;
  }
  // The bytes are stored: the journal has done its work whatever follows.
  if (plan.journal != nullptr) plan.journal->Remove();
  std::string hex;
  if (vrixsdk::Status hashed = source.Finish(&hex); !hashed.ok()) {
    std::string unused;
    // The digest could not be computed: "" is written as the digest, so none from an earlier
    // version stays. The outcome of that request is ignored.
    SetUploadedAttributes(client, plan.bucket, plan.remote_path, {}, "", &unused);
    *error = "stored, but its digest could not be computed: " + Describe(hashed);
    return false;
  }
  if (!SetUploadedAttributes(client, plan.bucket, plan.remote_path, plan.attributes, hex, error)) {
    return false;
  }
  if (sha1 != nullptr) *sha1 = hex;
  return true;
}

}  // namespace vrixcli
