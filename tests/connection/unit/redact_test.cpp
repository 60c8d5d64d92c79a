/*
 * Runs a table of IRC lines through redact() and compares each result with the form that may be
 * logged. A row is independent of the others, as the function takes a line and gives back text
 * with no state set up here. The rows cover both directions of error: a password left in the log,
 * and an ordinary line altered though it holds none.
 */
#include "redact.h"

#include <gtest/gtest.h>

namespace {

// Every form a password takes on its way out, and in the server's echo of
// it (a received line with the own nick as its source).
TEST(Redact, NoPasswordReachesTheLog) {
  // In a message to services the text up to the command word stays as it was, and everything after
  // it becomes one " ***": the account name goes too, as in "ghost wanda hunter2", and so does a
  // closing \x01. SET PASSWORD keeps both words. One services name in a target list is enough. The
  // shortcut commands are rebuilt instead: "NS :register ..." becomes "NS register ***", with the
  // first word in capitals and the colon gone. Words match whole, so "identifying" and "Servant"
  // pass, and a command with no argument has nothing to hide.
  const std::pair<std::string, std::string> cases[] = {
      {"PASS hunter2", "PASS ***"},
      {"pass :hunter2 with blanks", "PASS ***"},
      {"OPER admin hunter2", "OPER admin ***"},
      {"AUTHENTICATE PLAIN", "AUTHENTICATE PLAIN"},
      {"AUTHENTICATE +", "AUTHENTICATE +"},
      {"AUTHENTICATE *", "AUTHENTICATE *"},
      {"AUTHENTICATE EXTERNAL", "AUTHENTICATE EXTERNAL"},
      {"AUTHENTICATE ZGVtbwBkZW1vAGh1bnRlcjI=", "AUTHENTICATE ***"},
      {"AUTHENTICATE :ZGVtbwBkZW1vAGh1bnRlcjI=", "AUTHENTICATE ***"},
      {"PRIVMSG NickServ :IDENTIFY hunter2", "PRIVMSG NickServ :IDENTIFY ***"},
      {"PRIVMSG nickserv :identify demo hunter2", "PRIVMSG nickserv :identify ***"},
      // The target with a host, in a list, in any case.
      {"PRIVMSG nickserv@services.example :identify hunter2",
       "PRIVMSG nickserv@services.example :identify ***"},
      {"PRIVMSG NickServ,#x :identify hunter2", "PRIVMSG NickServ,#x :identify ***"},
      {"PRIVMSG #x,NICKSERV :identify hunter2", "PRIVMSG #x,NICKSERV :identify ***"},
      // Spacing, no colon, CTCP wrapping.
      {"PRIVMSG NickServ : identify hunter2", "PRIVMSG NickServ : identify ***"},
      {"PRIVMSG NickServ :\tidentify\thunter2", "PRIVMSG NickServ :\tidentify ***"},
      {"PRIVMSG NickServ identify hunter2", "PRIVMSG NickServ identify ***"},
      {"PRIVMSG   NickServ   :identify hunter2", "PRIVMSG   NickServ   :identify ***"},
      {"PRIVMSG NickServ :\x01IDENTIFY hunter2\x01", "PRIVMSG NickServ :\x01IDENTIFY ***"},
      {"NOTICE NickServ :identify hunter2", "NOTICE NickServ :identify ***"},
      // The other services commands that take a password.
      {"PRIVMSG NickServ :set password hunter2", "PRIVMSG NickServ :set password ***"},
      {"PRIVMSG NickServ :SET  PASSWORD hunter2", "PRIVMSG NickServ :SET  PASSWORD ***"},
      {"PRIVMSG NickServ :ghost wanda hunter2", "PRIVMSG NickServ :ghost ***"},
      {"PRIVMSG NickServ :id hunter2", "PRIVMSG NickServ :id ***"},
      {"PRIVMSG NickServ :REGISTER hunter2 me@example.org", "PRIVMSG NickServ :REGISTER ***"},
      {"PRIVMSG NickServ :recover wanda hunter2", "PRIVMSG NickServ :recover ***"},
      {"PRIVMSG NickServ :regain wanda hunter2", "PRIVMSG NickServ :regain ***"},
      {"PRIVMSG NickServ :release wanda hunter2", "PRIVMSG NickServ :release ***"},
      {"PRIVMSG NickServ :resetpass wanda key", "PRIVMSG NickServ :resetpass ***"},
      {"PRIVMSG NickServ :setpass wanda key pw", "PRIVMSG NickServ :setpass ***"},
      {"PRIVMSG NickServ :verify register wanda key", "PRIVMSG NickServ :verify ***"},
      {"PRIVMSG NickServ :confirm key", "PRIVMSG NickServ :confirm ***"},
      {"PRIVMSG ChanServ :identify #x hunter2", "PRIVMSG ChanServ :identify ***"},
      {"PRIVMSG HostServ :login hunter2", "PRIVMSG HostServ :login ***"},
      {"PRIVMSG Q@CServe.quakenet.org :AUTH wanda hunter2", "PRIVMSG Q@CServe.quakenet.org :AUTH ***"},
      {"PRIVMSG Q :CHALLENGEAUTH wanda digest HMAC-SHA-256", "PRIVMSG Q :CHALLENGEAUTH ***"},
      {"PRIVMSG Q :AUTHCOOKIE wanda cookie", "PRIVMSG Q :AUTHCOOKIE ***"},
      {"PRIVMSG X@channels.undernet.org :LOGIN wanda hunter2",
       "PRIVMSG X@channels.undernet.org :LOGIN ***"},
      // The commands of their own.
      {"NICKSERV IDENTIFY hunter2", "NICKSERV IDENTIFY ***"},
      {"NS :register hunter2 me@example.org", "NS register ***"},
      {"NICKSERV : identify hunter2", "NICKSERV identify ***"},
      {"ns ghost wanda hunter2", "NS ghost ***"},
      {"CHANSERV identify #x hunter2", "CHANSERV identify ***"},
      {"cs identify #x hunter2", "CS identify ***"},
      {"Q AUTH wanda hunter2", "Q AUTH ***"},
      {"IDENTIFY hunter2", "IDENTIFY ***"},
      {"identify wanda hunter2", "IDENTIFY ***"},
      {"LOGIN wanda hunter2", "LOGIN ***"},
      // The server's echo keeps its tags and source.
      {"@time=2024-05-01T08:00:00.000Z :wanda!w@h PRIVMSG NickServ :identify hunter2",
       "@time=2024-05-01T08:00:00.000Z :wanda!w@h PRIVMSG NickServ :identify ***"},
      {":wanda!w@h NOTICE nickserv@services.example :\x01ID hunter2\x01",
       ":wanda!w@h NOTICE nickserv@services.example :\x01ID ***"},
      // Lines without a secret pass unchanged.
      {"PRIVMSG #wicker :my PASS is not here", "PRIVMSG #wicker :my PASS is not here"},
      {"PRIVMSG #wicker :identify hunter2", "PRIVMSG #wicker :identify hunter2"},
      {"PRIVMSG NickServ :INFO demo", "PRIVMSG NickServ :INFO demo"},
      {"PRIVMSG NickServ :identify", "PRIVMSG NickServ :identify"},
      {"PRIVMSG NickServ :identifying is fun", "PRIVMSG NickServ :identifying is fun"},
      {"PRIVMSG Servant :identify x", "PRIVMSG Servant :identify x"},
      {"NS INFO wanda", "NS INFO wanda"},
      {"OPER", "OPER"},
      {"PASS", "PASS"},
  };
  // A mismatch doesn't stop the loop, so one run shows every row that fails, each with its input
  // line. Since whole strings are compared, a row fails as well when the secret is hidden but
  // spacing, case or tags come out different. A new command that takes a password needs a row
  // here, best with a near miss that must pass unchanged.
  for (const auto &[line, logged] : cases) EXPECT_EQ(redact(line), logged) << line;
}

}  // namespace
