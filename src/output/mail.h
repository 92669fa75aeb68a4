#pragma once
// Handing a saved sheet to the user's mail client as an attachment. The client is reached through
// xdg-email, started by a process seam (TProcessRunner) with an argument list, never a shell line.
#include <functional>
#include <string>
#include <vector>

// The product's download address, written into every message body.
extern const char* const kProductDownloadAddress;

// One message: no recipients, one attachment.
struct TMailMessage {
  std::string subject;
  std::string body;
  std::string attachment;  // full path
};

// The message for a sheet saved at attachment: subject "Attached image file", the body of four
// empty lines (CR LF), the sentence naming the download address, and a final CR LF.
TMailMessage SheetMailMessage(const std::string& attachment);

// The arguments of xdg-email for msg: --subject, --body, --attach.
std::vector<std::string> MailClientArguments(const TMailMessage& msg);

// What became of a started program: started false when it could not be found or run; otherwise
// its exit code (a program that crashed has a code other than 0).
struct TProcessResult {
  bool started = false;
  int exitCode = 0;
};
using TProcessRunner = std::function<TProcessResult(const std::string& program, const std::vector<std::string>& args)>;

// Hands msg to the mail client: checks the attachment exists ("Attached file "%s" not found"),
// runs "xdg-email" and maps its outcome: not found -> "There is no MAPI-enabled client on the
// machine"; exit 0 -> nothing (the compose window opened; a cancel there is the user's business);
// any other exit -> "MAPI Error: (2) "General MAPI failure"". Throws Exception with the message.
void SendMail(const TMailMessage& msg, const TProcessRunner& run);

// "MAPI Error: (%d) "%s"" with the code's text ("" for codes without one).
std::string MapiErrorMessage(int code);
