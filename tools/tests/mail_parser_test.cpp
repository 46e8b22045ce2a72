/*
 * Feeds small raw mails to the parser and checks what comes out: UTF-8 headers and body, a UTC
 * date, attachments by name, and the key that identifies the message. The helpers message() and
 * parse() build and parse one mail, and the tests then look at the fields of the result. The key
 * tests call the key functions directly, since a Message-ID must turn into a key and back without
 * loss, except where a hash takes its place.
 */
#include <gtest/gtest.h>

#include "cli/mail_parser.h"

namespace {

// The added newline is the blank line that ends the headers, so the headers passed in must end
// with a newline of their own.
std::string message(const std::string& headers, const std::string& body) { return headers + "\n" + body; }

// EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot stand in
// a function that returns one. After a failed parse the caller's own checks still run on whatever
// the mail holds.
cli::ParsedMail parse(const std::string& raw) {
    cli::ParsedMail mail;
    std::string error;
    EXPECT_TRUE(cli::parseMail(raw, mail, error)) << error;
    return mail;
}

// Encoded words in Subject, From and To come out as UTF-8, whatever their charset.
TEST(MailParserTest, DecodesEncodedWordHeaders) {
    cli::ParsedMail mail = parse(message(
        "From: =?utf-8?q?J=C3=BCrgen_Beispiel?= <juergen@example.org>\n"
        "To: =?ISO-8859-1?Q?Ren=E9e?= <renee@example.com>\n"
        "Cc: =?KOI8-R?B?8NLJ18XU?= <privet@example.org>\n"
        "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?= und =?UTF-8?B?5L2g5aW9?=\n"
        "Date: Tue, 05 Mar 2024 15:22:01 +0100\n"
        "Message-ID: <Abc.Def@Example.org>\n",
        "plain\n"));
    EXPECT_EQ("Grüße und 你好", mail.subject);
    EXPECT_EQ("Jürgen Beispiel <juergen@example.org>", mail.from);
    // Cc has no field of its own here: its addresses follow those of To, after a comma.
    EXPECT_EQ("Renée <renee@example.com>, Привет <privet@example.org>", mail.to);
    EXPECT_EQ("2024-03-05 14:22:01", mail.date);  // UTC, so text order is time order
    EXPECT_EQ("Abc.Def@Example.org", mail.messageId);
    // Escapes are the byte in hex after '=': 'A' is 41, '.' is 2e, 'D' is 44 and 'E' is 45.
    // messageId above keeps the text as sent, without its angle brackets.
    EXPECT_EQ("=41bc=2e=44ef@=45xample=2eorg", mail.id);
}

struct BodyCase {
    const char* charset;
    const char* encoding;
    std::string encoded;
    const char* text;
};

// Transfer encodings and charsets of a single text part, decoded to UTF-8.
TEST(MailParserTest, DecodesBodiesToUtf8) {
    // The first body ends a line in "=", a soft break that must vanish, so "cr=E8me" and
    // "br=FBl=E9e" end up on one line with a single space between. The windows-1252 bytes 93, 94
    // and 80 are curly quotes and the euro sign there, but control codes in ISO-8859-1, so the two
    // charsets must not be mixed up.
    const BodyCase cases[] = {
        {"iso-8859-1", "quoted-printable", "caf=E9 cr=E8me=\n br=FBl=E9e\n", "café crème brûlée"},
        {"utf-8", "base64", "44GT44KT44Gr44Gh44GvIOS4lueVjA==\n", "こんにちは 世界"},
        {"koi8-r", "8bit", "\xf0\xd2\xc9\xd7\xc5\xd4\n", "Привет"},
        {"iso-2022-jp", "7bit", "\x1b$B$3$s$K$A$O\x1b(B\n", "こんにちは"},
        {"gb2312", "base64", "xOO6ww==\n", "你好"},
        {"windows-1252", "quoted-printable", "=93quoted=94 =80 5\n", "\xe2\x80\x9cquoted\xe2\x80\x9d \xe2\x82\xac 5"},
    };
    for (const auto& c : cases) {
        cli::ParsedMail mail = parse(message(std::string("From: a@example.org\nSubject: s\n"
                                                         "Content-Type: text/plain; charset=") +
                                                 c.charset + "\nContent-Transfer-Encoding: " + c.encoding + "\n",
                                             c.encoded));
        // Searches the body and does not compare it whole, so line ends around the text do not
        // matter.
        EXPECT_NE(std::string::npos, mail.body.find(c.text)) << c.charset << ": " << mail.body;
        EXPECT_FALSE(mail.bodyIsHtml);
    }
}

// Bytes that are not valid in the declared charset must not reach the engine as broken UTF-8.
TEST(MailParserTest, UndeclaredEightBitBodyBecomesValidUtf8) {
    cli::ParsedMail mail = parse(message("From: a@example.org\nSubject: s\n", "ok \xff\xfe end\n"));
    EXPECT_NE(std::string::npos, mail.body.find("ok "));
    EXPECT_NE(std::string::npos, mail.body.find(" end"));
    // The byte ff occurs nowhere in valid UTF-8, so finding one would prove that raw input came
    // through.
    for (size_t i = 0; i < mail.body.size(); ++i) EXPECT_NE('\xff', mail.body[i]);
}

TEST(MailParserTest, HtmlOnlyMessageIsHtmlAndAlternativePrefersPlain) {
    cli::ParsedMail html = parse(message("From: a@example.org\nSubject: s\nContent-Type: text/html; charset=utf-8\n",
                                         "<p>Hello <b>world</b></p>\n"));
    EXPECT_TRUE(html.bodyIsHtml);
    EXPECT_NE(std::string::npos, html.body.find("<b>world</b>"));

    // The HTML part comes first on purpose: a parser that simply took the first part would fail
    // here.
    cli::ParsedMail alt = parse(message(
        "From: a@example.org\nSubject: s\nMIME-Version: 1.0\n"
        "Content-Type: multipart/alternative; boundary=\"b1\"\n",
        "--b1\nContent-Type: text/html; charset=utf-8\n\n<p>rich version</p>\n"
        "--b1\nContent-Type: text/plain; charset=utf-8\n\nplain version\n--b1--\n"));
    EXPECT_FALSE(alt.bodyIsHtml);
    EXPECT_NE(std::string::npos, alt.body.find("plain version"));
    EXPECT_EQ(std::string::npos, alt.body.find("rich version"));
}

// An attachment is named, not indexed; text parts around it are all kept.
TEST(MailParserTest, AttachmentsAreListedNotIndexed) {
    // The attachment has two names, a plain one in Content-Type and an encoded one in
    // Content-Disposition. The expected result shows that the second wins and that its encoded
    // word is decoded.
    cli::ParsedMail mail = parse(message(
        "From: a@example.org\nSubject: report\nMIME-Version: 1.0\n"
        "Content-Type: multipart/mixed; boundary=\"m\"\n",
        "--m\nContent-Type: text/plain\n\nsee the report\n"
        "--m\nContent-Type: application/pdf; name=\"report.pdf\"\n"
        "Content-Disposition: attachment; filename=\"=?utf-8?q?Bericht_M=C3=A4rz.pdf?=\"\n"
        "Content-Transfer-Encoding: base64\n\nJVBERi0xLjQKc2VjcmV0Cg==\n"
        "--m\nContent-Type: text/plain\n\nsecond part\n--m--\n"));
    ASSERT_EQ(1u, mail.attachments.size());
    EXPECT_EQ("Bericht März.pdf", mail.attachments[0].name);
    EXPECT_EQ("application/pdf", mail.attachments[0].type);
    // The size counts decoded bytes, 9 for the first line and 7 for the second, not the longer
    // base64 text.
    EXPECT_EQ(16u, mail.attachments[0].size);  // "%PDF-1.4\nsecret\n" decoded
    EXPECT_NE(std::string::npos, mail.body.find("see the report"));
    EXPECT_NE(std::string::npos, mail.body.find("second part"));
    // Neither form of the attachment may be searchable: the first check looks for its base64 text,
    // the next for its decoded content.
    EXPECT_EQ(std::string::npos, mail.body.find("JVBERi0"));
    EXPECT_EQ(std::string::npos, mail.body.find("secret"));
}

TEST(MailParserTest, RefusesInputThatIsNoMail) {
    // The third case needs its length, 5 raw bytes and 4 characters of text, because a string
    // built from the pointer alone would end at the leading NUL. The last case has proper header
    // syntax but no header the parser knows, and that is not enough to be a mail.
    const std::string cases[] = {"", "just some words\nwithout headers\n", std::string("\x00\x01\x02\xff\xfe bin", 9),
                                 "X-Unknown: only a header\n\nbody\n"};
    for (const std::string& raw : cases) {
        cli::ParsedMail mail;
        std::string error;
        EXPECT_FALSE(cli::parseMail(raw, mail, error)) << raw;
        EXPECT_FALSE(error.empty());
    }
}

// Every key passes the engine's word rule: only letters, digits and @_#/,$;?= remain.
TEST(MailParserTest, MessageIdsBecomeKeysThatPassTheWordRule) {
    struct Case {
        const char* messageId;
        const char* key;
    };
    const Case cases[] = {
        {"<abc.def@example.org>", "abc=2edef@example=2eorg"},
        // Case is kept: upper-case letters are escaped, as the index folds case.
        {"<Abc.Def@Example.org>", "=41bc=2e=44ef@=45xample=2eorg"},
        {"a-b+c(d)e:f@x", "a=2db=2bc=28d=29e=3af@x"},
        {"has space@x", "has=20space@x"},
        {"a=2eb@x", "a=3d2eb@x"},  // '=' is escaped too, so this differs from "a.b@x"
        {"ünï@x", "=c3=bcn=c3=af@x"},
        {"<>", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.key, cli::cleanMessageId(c.messageId)) << c.messageId;

    // Too long to be escaped into a key, so a hash takes its place: 7 characters of prefix and 40
    // more make 47. The same id must give the same key again, or a message could not be found by
    // its id.
    std::string longId(300, 'x');
    std::string key = cli::cleanMessageId(longId + "@example.org");
    EXPECT_EQ(0u, key.find("sha256_"));
    EXPECT_EQ(47u, key.size());
    EXPECT_EQ(key, cli::cleanMessageId(longId + "@example.org"));
}

// A key gives its Message-ID back; the key of earlier versions folded case.
TEST(MailParserTest, KeysAreReversibleAndTypedIdsFindThem) {
    // The ids stand without angle brackets, since the brackets are not part of the key and cannot
    // come back from it.
    for (const char* id : {"Abc.Def@Example.org", "a=2eb@x", "ünï@x", "a-b+c(d)e:f@x"}) {
        std::string key = cli::cleanMessageId(id);
        EXPECT_TRUE(cli::isMessageKey(key)) << id;
        EXPECT_EQ(id, cli::messageIdOfKey(key)) << id;
    }
    EXPECT_EQ("abc=2edef@example=2eorg", cli::legacyMessageIdKey("<Abc.Def@Example.org>"));
    // Refused because cleanMessageId would never leave a '.' or an upper-case letter unescaped.
    EXPECT_FALSE(cli::isMessageKey("a.b@x"));
    EXPECT_FALSE(cli::isMessageKey("A@x"));
    // A hash cannot be turned back, so the answer is empty.
    EXPECT_EQ("", cli::messageIdOfKey("sha256_0123"));
    EXPECT_EQ((std::vector<std::string>{"=41@x"}), cli::keysForTypedId("<A@x>"));
    EXPECT_EQ((std::vector<std::string>{"a=2eb@x"}), cli::keysForTypedId("a.b@x"));
    // Typed as a key, and as the Message-ID "a=2eb@x" that it also could be.
    EXPECT_EQ((std::vector<std::string>{"a=2eb@x", "a=3d2eb@x"}), cli::keysForTypedId("a=2eb@x"));
}

// Without a Message-ID the key is a hash of the message: stable, and distinct per message.
TEST(MailParserTest, MessagesWithoutIdGetAStableHash) {
    // The two mails differ in one word of the subject and nothing else, so equal keys would mean
    // that the headers do not count towards the hash.
    std::string a = message("From: a@example.org\nSubject: one\n", "body\n");
    std::string b = message("From: a@example.org\nSubject: two\n", "body\n");
    cli::ParsedMail first = parse(a);
    EXPECT_TRUE(first.messageId.empty());
    EXPECT_EQ(0u, first.id.find("sha256_"));
    EXPECT_EQ(first.id, parse(a).id);
    EXPECT_NE(first.id, parse(b).id);
}

}  // namespace
