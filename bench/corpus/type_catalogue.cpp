// mime.xml: an XML catalogue of file types, as systems keep one: for every type its name, a
// description in many languages (UTF-8), aliases and parent types, an icon, file-name patterns
// and magic bytes, with nested matches.  Heavy on repeated tags and attributes, light on text.
//
// Every random draw is a statement of its own, so that the order of the draws is the same
// whatever order a compiler evaluates arguments in.
#include <cstdio>
#include <string>
#include <vector>

#include "corpus.h"

namespace kelvo::corpus {
namespace {

// Builds one large XML text in memory from a fixed seed. type_catalogue writes the header, appends
// whole type elements until the buffer holds at least 2,000,000 bytes, then closes the root.
// one_type makes an element from a kind, used as an index into the parallel tables, and one
// invented word that its name, aliases and file patterns share; match adds the nested magic rules.
// The helpers that draw take the same Random by reference, so the text depends on the order and
// number of draws: adding, removing or moving one changes what follows it.
constexpr int kKinds = 10;
// These tables and Language::kinds run in parallel: index 1 is an archive in all of them. A new
// kind needs kKinds raised and an entry in each, since a short initialiser leaves null pointers
// without an error. one_type also tests the indexes 0, 1 and 8 by number, so the order matters.
const char* const kKindNames[kKinds] = {"document", "archive",      "image",       "audio",      "video",
                                        "font",     "spreadsheet", "presentation", "source code", "disk image"};
const char* const kKindIcons[kKinds] = {"x-office-document", "package-x-generic", "image-x-generic",
                                        "audio-x-generic",   "video-x-generic",   "font-x-generic",
                                        "x-office-spreadsheet", "x-office-presentation", "text-x-script",
                                        "drive-removable-media"};
// The part of the type name before the slash. Aliases use it too, so an alias stays under the same
// major type as the type it belongs to.
const char* const kMajorOfKind[kKinds] = {"application", "application", "image", "audio",       "video",
                                          "font",        "application", "application", "text", "application"};

// How each language names a kind of file of a given name: {N} is the name, {K} the kind.
struct Language {
    const char* code;
    // Each placeholder stands once, as replace changes only the first match. "{N}-{K}" with the
    // name Zorvex and the German word for kind 2 gives "Zorvex-Bild".
    const char* pattern;
    const char* kinds[kKinds];
};
// The order of the rows is the order of the translated comments in each type. A row costs one draw
// per type even when it is skipped, so a new language shifts the draws after it.
const Language kLanguages[] = {
    {"de", "{N}-{K}", {"Dokument", "Archiv", "Bild", "Audio", "Video", "Schrift", "Tabelle", "Präsentation", "Quelltext",
                       "Speicherabbild"}},
    {"fr", "{K} {N}", {"document", "archive", "image", "audio", "vidéo", "police", "feuille de calcul", "présentation",
                       "code source", "image disque"}},
    {"es", "{K} {N}", {"documento", "archivador", "imagen", "sonido", "vídeo", "tipografía", "hoja de cálculo",
                       "presentación", "código fuente", "imagen de disco"}},
    {"it", "{K} {N}", {"documento", "archivio", "immagine", "audio", "video", "carattere", "foglio di calcolo",
                       "presentazione", "codice sorgente", "immagine disco"}},
    {"pl", "{K} {N}", {"Dokument", "Archiwum", "Obraz", "Dźwięk", "Film", "Czcionka", "Arkusz", "Prezentacja",
                       "Kod źródłowy", "Obraz dysku"}},
    {"cs", "{K} {N}", {"Dokument", "Archiv", "Obrázek", "Zvuk", "Video", "Písmo", "Sešit", "Prezentace", "Zdrojový kód",
                       "Obraz disku"}},
    {"nl", "{N}-{K}", {"document", "archief", "afbeelding", "audio", "video", "lettertype", "rekenblad", "presentatie",
                       "broncode", "schijfkopie"}},
    {"sv", "{N}-{K}", {"dokument", "arkiv", "bild", "ljud", "video", "typsnitt", "kalkylblad", "presentation", "källkod",
                       "diskavbild"}},
    {"pt_BR", "{K} {N}", {"Documento", "Arquivo", "Imagem", "Áudio", "Vídeo", "Fonte", "Planilha", "Apresentação",
                          "Código-fonte", "Imagem de disco"}},
    {"ru", "{K} {N}", {"документ", "архив", "изображение", "аудио", "видео", "шрифт", "электронная таблица",
                       "презентация", "исходный код", "образ диска"}},
    {"uk", "{K} {N}", {"документ", "архів", "зображення", "аудіо", "відео", "шрифт", "ел. таблиця", "презентація",
                       "вихідний код", "образ диска"}},
    {"hu", "{N} {K}", {"dokumentum", "archívum", "kép", "hang", "videó", "betűkészlet", "munkafüzet", "bemutató",
                       "forráskód", "lemezkép"}},
    {"fi", "{N}-{K}", {"asiakirja", "arkisto", "kuva", "ääni", "video", "fontti", "laskentataulukko", "esitys",
                       "lähdekoodi", "levykuva"}},
    {"tr", "{N} {K}", {"belgesi", "arşivi", "görüntüsü", "sesi", "videosu", "yazı tipi", "hesap tablosu", "sunumu",
                       "kaynak kodu", "disk görüntüsü"}},
    {"ja", "{N} {K}", {"ドキュメント", "アーカイブ", "画像", "音声", "動画", "フォント", "スプレッドシート",
                       "プレゼンテーション", "ソースコード", "ディスクイメージ"}},
    {"zh_CN", "{N} {K}", {"文档", "归档文件", "图像", "音频", "视频", "字体", "电子表格", "演示文稿", "源代码",
                          "磁盘映像"}},
};

// All are lower-case ASCII with at least two letters. Names built from them need no XML escaping,
// can be cut at any byte, and are long enough for the file extensions taken from their start.
const char* const kSyllables[] = {"zor", "vex", "ka", "lim", "tro", "nu", "bel", "qua", "dri", "sen", "mo", "pax",
                                  "ter", "ul", "fi", "gon", "rha", "cel", "ix", "op", "war", "deb", "lo", "syn"};
const char* const kVendors[] = {"kelvo", "acme", "northwind", "contoso", "initech", "globex", "umbrella", "hooli"};
// magic_value reads the width of a number from these names: "byte" means 2 hex digits, a name
// containing "16" means 4, and other numeric names fall through to 8.
const char* const kMatchTypes[] = {"string", "big32", "little32", "big16", "little16", "byte"};

// Changes the first occurrence only and returns the text as it was when there is none. The string
// is taken by value, so the caller's copy stays unchanged.
std::string replace(std::string s, const std::string& from, const std::string& to) {
    const std::size_t at = s.find(from);
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

std::string made_up_word(Random& random) {
    std::string w;
    // The count is drawn once, in the loop's initialiser, before the first syllable is picked. The
    // other counted loops here do the same; a draw in the condition would be repeated on each
    // pass.
    for (unsigned s = 0, n = random.between(2, 3); s < n; ++s) w += random.pick(kSyllables);
    return w;
}

// Raises the first byte only when it is an ASCII letter from a to z, so an empty word passes
// through. "source code" becomes "Source code".
std::string capitalised(std::string w) {
    if (!w.empty() && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 'a' + 'A');
    return w;
}

// The digit count is a minimum: shorter values are padded with zeros, longer ones are not cut, so
// callers mask first. hex(0x2a, 4) gives 0x002a. Eight digits, the prefix and the end mark take 11
// of the 16 bytes.
std::string hex(std::uint32_t v, int digits) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%0*x", digits, v);
    return buffer;
}

std::string magic_value(Random& random, const std::string& type) {
    if (type == "string") {
        std::string v;
        for (unsigned i = 0, n = random.between(3, 8); i < n; ++i) v += static_cast<char>('A' + random.below(26));
        // The doubled backslashes put the eight visible characters \x00\x01 into the attribute,
        // not two control bytes, which XML 1.0 does not allow.
        if (random.chance(30)) v += "\\x00\\x01";
        return v;
    }
    const int digits = type == "byte" ? 2 : (type.find("16") != std::string::npos ? 4 : 8);
    const std::uint32_t v = static_cast<std::uint32_t>(random.next() >> 32);
    // With 4 digits the mask is (1 << 16) - 1, so 0x12345678 becomes 0x5678. Eight digits go round
    // the mask because shifting a 32-bit value by 32 is undefined.
    return hex(digits == 8 ? v : v & ((1u << (4 * digits)) - 1), digits);
}

std::string offset(Random& random) {
    if (random.chance(60)) return "0";
    // Either a multiple of 4 from 0 to 60 or any number below 512, so that aligned offsets near
    // the start are common.
    const unsigned start = random.chance(50) ? 4 * random.below(16) : random.below(512);
    if (random.chance(50)) return std::to_string(start);
    // The range is a multiple of 64 bytes long: a start of 12 and a draw of 2 give "12:140".
    const unsigned length = random.between(1, 4) * 64;
    return std::to_string(start) + ":" + std::to_string(start + length);
}

// Appends one element and, by calling itself, its children. one_type starts at depth 0 and only
// depths 0 and 1 may have children, so nesting stops at three levels. Attribute values go in
// unescaped, which works because the helpers yield only letters, digits, backslashes and colons.
void match(Random& random, std::string& out, int depth) {
    const std::string type = random.pick(kMatchTypes);
    const std::string value = magic_value(random, type);
    const std::string at = offset(random);
    const std::string indent(6 + 2 * static_cast<std::size_t>(depth), ' ');
    out += indent + "<match type=\"" + type + "\" value=\"" + value + "\" offset=\"" + at + "\"";
    // The type is tested first, so a string rule does not use up a draw here; the depth test below
    // saves a draw in the same way.
    if (type != "string" && random.chance(15)) out += " mask=\"" + hex(0xFFFFFF00u, 8) + "\"";
    if (depth < 2 && random.chance(25)) {
        out += ">\n";
        for (unsigned k = 0, n = random.between(1, 2); k < n; ++k) match(random, out, depth + 1);
        out += indent + "</match>\n";
    } else {
        out += "/>\n";
    }
}

std::string one_type(Random& random) {
    const int kind = static_cast<int>(random.below(kKinds));
    const std::string word = made_up_word(random);
    const std::string name = capitalised(word);
    std::string subtype;
    // One draw decides among three forms, so it is kept and tested twice: 0 to 4 give "x-zorvex",
    // 5 and 6 a vendor form such as "vnd.acme.zorvex", 7 to 9 the bare word.
    const std::uint32_t naming = random.below(10);
    if (naming < 5) subtype = "x-" + word;
    else if (naming < 7) subtype = "vnd." + std::string(random.pick(kVendors)) + "." + word;
    else subtype = word;
    // The suffix goes on the subtype only; aliases, patterns and the display name keep the bare
    // word.
    if (random.chance(30)) subtype += std::string("-") + (kind == 1 ? "compressed" : kind == 8 ? "src" : "data");
    const std::string type_name = std::string(kMajorOfKind[kind]) + "/" + subtype;

    std::string out = "  <type name=\"" + type_name + "\">\n";
    out += "    <comment>" + name + " " + kKindNames[kind] + "</comment>\n";
    for (const Language& language : kLanguages) {
        if (random.chance(15)) continue;  // not every type is translated into every language
        // The name goes in first and the kind second. A name holds letters only, so it cannot
        // bring in a "{K}" of its own.
        const std::string text = replace(replace(language.pattern, "{N}", name), "{K}", language.kinds[kind]);
        out += "    <comment xml:lang=\"" + std::string(language.code) + "\">" + text + "</comment>\n";
    }
    if (random.chance(30)) {
        std::string acronym;
        for (unsigned i = 0, n = random.between(2, 4); i < n; ++i) acronym += static_cast<char>('A' + random.below(26));
        out += "    <acronym>" + acronym + "</acronym>\n";
        out += "    <expanded-acronym>" + name + " " + capitalised(kKindNames[kind]) + " Format</expanded-acronym>\n";
    }
    if (random.chance(60)) {
        // Source code has a fixed parent, and the draw between the other two is made only for the
        // remaining kinds.
        const char* parent = kind == 8 ? "text/plain" : random.chance(50) ? "application/octet-stream" : "application/xml";
        out += "    <sub-class-of type=\"" + std::string(parent) + "\"/>\n";
    }
    // When the chance fails the count is 0 and the loop does not run; the count itself is drawn
    // only when it succeeds.
    for (unsigned a = 0, n = random.chance(40) ? random.between(1, 3) : 0; a < n; ++a) {
        const std::string vendor = random.pick(kVendors);
        out += "    <alias type=\"" + std::string(kMajorOfKind[kind]) + "/x-" + vendor + "-" + word + "\"/>\n";
    }
    out += "    <generic-icon name=\"" + std::string(kKindIcons[kind]) + "\"/>\n";
    if (random.chance(55)) {
        const unsigned priority = random.chance(70) ? 50 : 10 * random.between(2, 9);
        out += "    <magic priority=\"" + std::to_string(priority) + "\">\n";
        for (unsigned m = 0, n = random.between(1, 3); m < n; ++m) match(random, out, 0);
        out += "    </magic>\n";
    }
    if (kind == 0 && random.chance(30)) {
        out += "    <root-XML namespaceURI=\"urn:" + std::string(random.pick(kVendors)) + ":" + word +
               "\" localName=\"" + word + "\"/>\n";
    }
    for (unsigned g = 0, n = random.between(1, 3); g < n; ++g) {
        // The prefix length is drawn anew for each pattern, and patterns after the first get one
        // more letter. From "zorvex", a length of 3 gives "*.zor"; a later length of 2 with the
        // letter k gives "*.zok".
        std::string extension = word.substr(0, random.between(2, 4));
        if (g > 0) extension += static_cast<char>('a' + random.below(26));
        out += "    <glob pattern=\"*." + extension + "\"";
        if (random.chance(20)) out += " weight=\"" + std::to_string(10 * random.between(4, 9)) + "\"";
        if (random.chance(10)) out += " case-sensitive=\"true\"";
        out += "/>\n";
    }
    out += "  </type>\n";
    return out;
}

}  // namespace

Bytes type_catalogue() {
    // The constant seed makes each run draw the same sequence and so return the same bytes.
    Random random(0x6B656C766F04ull);
    Bytes out;
    append(out,
           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!-- File types: their names, descriptions, aliases and parents, icons, name patterns and\n"
           "     magic bytes.  Generated for kelvo's benchmark corpus. -->\n"
           "<type-catalogue xmlns=\"urn:kelvo:type-catalogue\">\n");
    while (out.size() < 2000000) append(out, one_type(random));
    // The loop tests the size before each whole type, so the text passes the limit by at most one
    // type plus this closing tag, and no element is cut.
    append(out, "</type-catalogue>\n");
    return out;
}

}  // namespace kelvo::corpus
