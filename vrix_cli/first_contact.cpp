#include "first_contact.h"

#include "vrixsdk/client_options.h"
#include "vrixsdk/printable.h"
#include "vrixsdk/retry_options.h"

namespace vrixcli {
namespace {

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::string UnreachableHostLine(const Settings& settings, const vrixsdk::Status& failed) {
  const SettingOrigin& origin = settings.Origin(SettingId::kApiHost);
  const std::string& host = settings.client.api_host.empty() ? vrixsdk::BuildDefaultApiHost()
                                                             : settings.client.api_host;
  std::string from;
  switch (origin.source) {
    case SettingSource::kFlag:
      from = "given by --api-host";
      break;
    case SettingSource::kEnvironment:
      from = "from VRIX_API_HOST";
      break;
    case SettingSource::kProfile:
      from = "from api_host of " + settings.profile.Label();
      break;
    case SettingSource::kDefault:
      // The names under .example are reserved: a build that was never told
      // the service's hosts.
      from = EndsWith(host, ".example") || EndsWith(host, ".example.")
                 ? "the build's placeholder: run vrix config init"
                 : "the build's default: run vrix config init to name another";
      break;
  }
  return "API host " + vrixsdk::Printable(host) + " (" + from + ") cannot be reached: " +
         failed.ToString();
}

FirstContact::FirstContact(const Settings& settings, std::ostream& err)
    : settings_(settings), err_(err) {}

void FirstContact::Exchange(long http_status) {
  if (http_status != 0) reached_->store(true);
}

void FirstContact::FailedTry(const vrixsdk::Status& failed) {
  if (reached_->load() || !vrixsdk::HostUnreachable(failed)) return;
  std::lock_guard<std::mutex> lock(mu_);
  if (unreachable_.load()) return;
  err_ << "vrix: " << UnreachableHostLine(settings_, failed) << "\n";
  err_.flush();
  unreachable_.store(true);
}

FirstContact::Gate::int_type FirstContact::Gate::overflow(int_type c) {
  if (contact_.unreachable() || traits_type::eq_int_type(c, traits_type::eof())) {
    return traits_type::not_eof(c);
  }
  return to_->sputc(traits_type::to_char_type(c));
}

std::streamsize FirstContact::Gate::xsputn(const char* s, std::streamsize n) {
  if (contact_.unreachable()) return n;
  return to_->sputn(s, n);
}

}  // namespace vrixcli
