#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <unistd.h>

#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Crypto.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/Locale.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Services/SampleRateConverter.h"
#include "Platform/Services/SpeechRecognizer.h"
#include "Platform/Services/SpeechSynthesizer.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <ckd_alloc.h>
#include <err.h>
#include <jsgf.h>
#include <logmath.h>
#include <ngram_model.h>
#include <pocketsphinx.h>
#pragma GCC diagnostic pop

namespace lf {

namespace {

constexpr double kRate = 16'000;
constexpr const char* kLocale = "en-US";
constexpr const char* kPhraseSearch = "phrases";
// The search that mixes the model's language model with the phrases' (setHintSearch).
constexpr const char* kHintSearch = "hints";

std::string normalizedLocale(std::string id) {
    std::replace(id.begin(), id.end(), '_', '-');
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return id;
}

// Fillers and markers of the model's dictionary are not words; "word(2)" is the second pronunciation of "word".
std::optional<std::string> spokenWord(const char* raw) {
    if (!raw) return std::nullopt;
    std::string w = raw;
    if (w.empty() || w[0] == '<' || w[0] == '[' || w[0] == '+') return std::nullopt;
    if (auto paren = w.find('('); paren != std::string::npos && paren > 0) w.erase(paren);
    return w;
}

// A phrase as the dictionary's words: lower case, split at anything but letters, digits and apostrophes.
std::vector<std::string> wordsOf(const std::string& phrase) {
    std::vector<std::string> words;
    std::string word;
    for (const char raw : phrase) {
        const unsigned char c = static_cast<unsigned char>(raw);
        if (std::isalnum(c) || c == '\'') {
            word += char(std::tolower(c));
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            word.clear();
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

// espeak-ng's IPA phonemes as the model's phones (American English). Diphthongs and r-coloured vowels are single
// phonemes in espeak-ng's output, so whole phonemes are looked up first, then their longest known beginnings.
const std::map<std::string, std::string>& cmuOfIpa() {
    static const std::map<std::string, std::string> table{
        {"p", "P"},       {"b", "B"},       {"t", "T"},        {"d", "D"},        {"k", "K"},      {"g", "G"},
        {"ɡ", "G"},       {"f", "F"},       {"v", "V"},        {"θ", "TH"},       {"ð", "DH"},     {"s", "S"},
        {"z", "Z"},       {"ʃ", "SH"},      {"ʒ", "ZH"},       {"h", "HH"},       {"tʃ", "CH"},    {"dʒ", "JH"},
        {"m", "M"},       {"n", "N"},       {"ŋ", "NG"},       {"l", "L"},        {"ɹ", "R"},      {"r", "R"},
        {"j", "Y"},       {"w", "W"},       {"ʍ", "W"},        {"x", "K"},        {"ɾ", "T"},      {"ʔ", "T"},
        {"n̩", "AH N"},    {"l̩", "AH L"},    {"æ", "AE"},       {"a", "AE"},       {"aɪ", "AY"},    {"aʊ", "AW"},
        {"ɐ", "AH"},      {"ʌ", "AH"},      {"ə", "AH"},       {"əl", "AH L"},    {"ᵻ", "IH"},     {"ɪ", "IH"},
        {"i", "IY"},      {"iː", "IY"},     {"iə", "IY AH"},   {"ɛ", "EH"},       {"e", "EH"},     {"eɪ", "EY"},
        {"ɛɹ", "EH R"},   {"ɜː", "ER"},     {"ɜ", "ER"},       {"ɚ", "ER"},       {"ɝ", "ER"},     {"oʊ", "OW"},
        {"əʊ", "OW"},     {"o", "OW"},      {"oː", "OW"},      {"ɔɪ", "OY"},      {"ɔː", "AO"},    {"ɔ", "AO"},
        {"ɔːɹ", "AO R"},  {"oːɹ", "AO R"},  {"ɑːɹ", "AA R"},   {"ɑː", "AA"},      {"ɑ", "AA"},     {"ɒ", "AA"},
        {"ɪɹ", "IH R"},   {"ʊɹ", "UH R"},   {"ʊ", "UH"},       {"u", "UW"},       {"uː", "UW"},    {"ɔːl", "AO L"},
    };
    return table;
}

// The model's phones for one word as espeak-ng says it ("v_ˈɜː_s_əl", words of a spelt-out name separated by spaces):
// none when a phoneme has no counterpart.
std::optional<std::string> cmuPhones(const std::string& ipa) {
    const auto& table = cmuOfIpa();
    std::string phones;
    size_t start = 0;
    while (start <= ipa.size()) {
        size_t end = ipa.find_first_of("_ ", start);
        if (end == std::string::npos) end = ipa.size();
        std::string token = ipa.substr(start, end - start);
        start = end + 1;
        // Stress and syllable marks are not phones.
        for (const char* mark : {"ˈ", "ˌ", "."})
            for (size_t at; (at = token.find(mark)) != std::string::npos;) token.erase(at, std::strlen(mark));
        while (!token.empty()) {
            size_t take = token.size();
            while (take > 0 && !table.count(token.substr(0, take))) --take;
            if (take == 0) return std::nullopt;
            phones += (phones.empty() ? "" : " ") + table.at(token.substr(0, take));
            token.erase(0, take);
        }
    }
    if (phones.empty()) return std::nullopt;
    return phones;
}

// A bigram model of the phrases in ARPA text. Any phrase may follow any other, so a wake phrase chains into a
// command; half of each context's mass is kept back for the unigrams.
std::string hintModel(const std::vector<std::vector<std::string>>& phrases) {
    std::map<std::string, double> unigrams, context;
    std::map<std::pair<std::string, std::string>, double> bigrams;
    std::map<std::string, double> firsts;
    for (const auto& p : phrases) firsts[p.front()] += 1.0 / double(phrases.size());
    for (const auto& p : phrases) {
        std::vector<std::string> w{"<s>"};
        w.insert(w.end(), p.begin(), p.end());
        w.push_back("</s>");
        for (size_t i = 0; i < w.size(); ++i) {
            unigrams[w[i]] += 1;
            if (i + 1 < w.size()) {
                bigrams[{w[i], w[i + 1]}] += 1;
                context[w[i]] += 1;
            }
        }
        for (const auto& [first, share] : firsts) {
            bigrams[{p.back(), first}] += share;
            context[p.back()] += share;
        }
    }
    double total = 0;
    for (const auto& [w, n] : unigrams) total += n;
    char line[512];
    std::string arpa = "\\data\\\nngram 1=" + std::to_string(unigrams.size()) + "\nngram 2=" +
                       std::to_string(bigrams.size()) + "\n\n\\1-grams:\n";
    for (const auto& [w, n] : unigrams) {
        std::snprintf(line, sizeof line, "%.4f %s %.4f\n", std::log10(n / total), w.c_str(), std::log10(0.5));
        arpa += line;
    }
    arpa += "\n\\2-grams:\n";
    for (const auto& [pair, n] : bigrams) {
        std::snprintf(line, sizeof line, "%.4f %s %s\n", std::log10(0.5 * n / context[pair.first]),
                      pair.first.c_str(), pair.second.c_str());
        arpa += line;
    }
    arpa += "\n\\end\\\n";
    return arpa;
}

}  // namespace

// How a decoder is used. One that has decoded a whole utterance in one pass decodes nothing live afterwards (its
// feature buffers keep the one-pass layout: empty results, or an abort on a large block of audio), so each use keeps
// decoders of its own.
namespace {
enum class Pass { live, whole };

// Whether the decoder's dictionary has the word. ps_lookup_word() answers with a copy of its phones, ours to free.
bool knowsWord(ps_decoder_t* decoder, const std::string& word) {
    char* phones = ps_lookup_word(decoder, word.c_str());
    const bool known = phones != nullptr;
    ckd_free(phones);
    return known;
}

// The search of a decoder's language model (a loaded decoder has one, beside its phone loop). ps_get_search() would
// name the current one, but leaves behind the iterator it stops early, 24 bytes each call.
std::string languageModelSearch(ps_decoder_t* decoder) {
    std::string found;
    for (ps_search_iter_t* it = ps_search_iter(decoder); it;) {
        const char* name = ps_search_iter_val(it);
        if (name && ps_get_lm(decoder, name)) {
            found = name;
            ps_search_iter_free(it);
            break;
        }
        it = ps_search_iter_next(it);  // frees the iterator at the end
    }
    return found;
}
}  // namespace

// The model and pools of loaded decoders, shared by every recogniser and recognition.
struct PocketSphinxRecognition::Shared {
    Options options;
    std::mutex mutex, dictionaryMutex;
    std::condition_variable returned;
    std::vector<ps_decoder_t*> idle[2];  // by Pass
    int preloading[2] = {0, 0};          // loads under way for the pools
    // The search a decoder starts with (the model's language model), and the phrases its hint search was made of.
    std::map<ps_decoder_t*, std::string> defaultSearch, hintsOf;
    // Final-pass decoders whose phrase grammar matches their hints.
    std::set<ps_decoder_t*> phraseSearch;
    // The model's dictionary with the vocabulary's words, written at the first load (empty: the model's own).
    std::optional<std::filesystem::path> dictionary;

    bool installed() const {
        namespace fs = std::filesystem;
        const fs::path root = options.modelFolder;
        std::error_code ec;
        return fs::exists(root / "en-us" / "mdef", ec) && fs::exists(root / "en-us.lm.bin", ec) &&
               fs::exists(root / "cmudict-en-us.dict", ec);
    }

    // A loaded decoder for this use, from the pool or new (loading takes a moment: recognition threads call this).
    ps_decoder_t* acquire(Pass pass) {
        {
            std::unique_lock lock(mutex);
            auto& pool = idle[int(pass)];
            // A preload under way: its decoder comes sooner than a second load beside it (on a busy machine both
            // would take several times as long).
            returned.wait(lock, [&] { return !pool.empty() || preloading[int(pass)] == 0; });
            if (!pool.empty()) {
                ps_decoder_t* d = pool.back();
                pool.pop_back();
                return d;
            }
        }
        return load(pass);
    }

    // Loads one decoder into a pool, announced beforehand with ++preloading[pass], with the search for `hints` made.
    void preloaded(Pass pass, const std::vector<std::string>& hints) {
        ps_decoder_t* decoder = load(pass);
        if (decoder) useHints(decoder, hints, pass);
        {
            std::lock_guard lock(mutex);
            --preloading[int(pass)];
            if (decoder) idle[int(pass)].push_back(decoder);
        }
        returned.notify_all();
    }

    // The dictionary the decoders load: the model's, plus the vocabulary's words it lacks, said as espeak-ng says
    // them. They are in no language model, so only a request's phrases bring them into a search: added to a
    // loaded decoder they would go into its binary language model too, whose scoring then read past its tables.
    std::string dictionaryFile() {
        const std::filesystem::path model = std::filesystem::path(options.modelFolder) / "cmudict-en-us.dict";
        std::lock_guard lock(dictionaryMutex);
        if (dictionary) return dictionary->empty() ? model.string() : dictionary->string();
        dictionary = std::filesystem::path();
        if (options.vocabulary.empty()) return model.string();
        auto text = readFile(model);
        if (!text) return model.string();
        std::set<std::string> known;
        for (size_t at = 0; at < text->size();) {
            const size_t end = std::min(text->find('\n', at), text->size());
            known.insert(text->substr(at, std::min(text->find(' ', at), end) - at));
            at = end + 1;
        }
        if (!text->empty() && text->back() != '\n') *text += '\n';
        size_t added = 0;
        for (const auto& entry : options.vocabulary) {
            for (const auto& word : wordsOf(entry)) {
                if (!known.insert(word).second) continue;
                const auto ipa = espeakPhonemes(word, "en-us");
                const auto phones = ipa ? cmuPhones(*ipa) : std::nullopt;
                if (!phones) continue;
                *text += word + " " + *phones + "\n";
                ++added;
            }
        }
        if (added == 0) return model.string();
        // In the cache, named by its content: the next launch, and every recognition of the same words, reads the
        // same file, and no launch leaves one of several megabytes behind (the app never frees its recognition).
        namespace fs = std::filesystem;
        const fs::path folder = Paths::cacheDir() / "Speech";
        const std::string digest = Crypto::hexEncode(Crypto::sha256(*text)).substr(0, 16);
        const fs::path path = folder / ("dictionary-" + digest + ".dict");
        std::error_code ec;
        if (fs::file_size(path, ec) != text->size() || ec) {
            fs::create_directories(folder, ec);
            if (writeFileAtomically(path, *text)) return model.string();
        }
        // Those of other words (an earlier version's pills) are not read again.
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("dictionary-", 0) == 0 && entry.path() != path) fs::remove(entry.path(), ec);
        }
        dictionary = path;
        return path.string();
    }

    ps_decoder_t* load(Pass pass) {
        // The library's log is one FILE* for the whole process, and a decoder configured with a log file swaps
        // (and closes) it while other threads' decoders write to it: heap corruption that surfaced later in any
        // decoder. Logging is switched off once instead, and no decoder names a log file.
        static std::once_flag quiet;
        std::call_once(quiet, [] { err_set_logfp(nullptr); });
        const std::string root = options.modelFolder;
        const std::string hmm = root + "/en-us", lm = root + "/en-us.lm.bin";
        const std::string dict = dictionaryFile();
        const std::string hmms = std::to_string(options.maxHmmsPerFrame);
        const std::string words = std::to_string(options.maxWordsPerFrame);
        // The final pass keeps the quiet frames, which the front end drops by default: its word times are then
        // times in the audio, not in the audio without its pauses (words after a long pause were stamped early).
        cmd_ln_t* config =
            cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict", dict.c_str(),
                        "-maxhmmpf", hmms.c_str(), "-maxwpf", words.c_str(), "-fwdflat",
                        options.flatPass ? "yes" : "no", "-remove_silence", pass == Pass::whole ? "no" : "yes",
                        nullptr);
        if (!config) return nullptr;
        ps_decoder_t* decoder = ps_init(config);
        cmd_ln_free_r(config);  // the decoder keeps its own reference
        // Words the model's dictionary lacks (the assistant's name): into the language model first, well above the
        // weight of an unseen word (or the model's common words always win over it), then into the dictionary,
        // which rebuilds the search with both.
        const std::string search = decoder ? languageModelSearch(decoder) : std::string();
        if (decoder && !options.extraWords.empty()) {
            ngram_model_t* lm = search.empty() ? nullptr : ps_get_lm(decoder, search.c_str());
            for (const auto& [word, phones] : options.extraWords) {
                if (knowsWord(decoder, word)) continue;
                if (lm) ngram_model_add_word(lm, word.c_str(), float32(options.extraWordWeight));
                ps_add_word(decoder, word.c_str(), phones.c_str(), TRUE);
            }
        }
        if (decoder) {
            std::lock_guard lock(mutex);
            defaultSearch[decoder] = search;
        }
        return decoder;
    }

    // Points the decoder at a search that favours the phrases: the model's language model mixed with one made of
    // the phrases, rebuilt only when the phrases change. No phrases: the model's own search. Called by the one
    // thread that holds the decoder, between utterances.
    // The final pass's decoders also get the phrases alone as a grammar (see confirmByPhrases).
    void useHints(ps_decoder_t* decoder, const std::vector<std::string>& hints, Pass pass) {
        std::string key, base;
        for (const auto& h : hints) key += h + "\n";
        {
            std::lock_guard lock(mutex);
            if (hintsOf[decoder] == key) return;
            base = defaultSearch[decoder];
            phraseSearch.erase(decoder);
        }
        // The search about to be replaced is not the decoder's current one while it goes.
        ps_set_search(decoder, base.c_str());
        bool grammar = false;
        if (!key.empty()) {
            if (!setHintSearch(decoder, base, hints)) {
                ps_set_search(decoder, base.c_str());
                appendAppLog("[Speech] recognition hints could not be used");
            } else if (pass == Pass::whole) {
                grammar = setPhraseGrammar(decoder, sayablePhrases(decoder, hints));
                ps_set_search(decoder, kHintSearch);
            }
        }
        std::lock_guard lock(mutex);
        hintsOf[decoder] = key;
        if (grammar) phraseSearch.insert(decoder);
    }

    bool hasPhraseSearch(ps_decoder_t* decoder) {
        std::lock_guard lock(mutex);
        return phraseSearch.count(decoder) > 0;
    }

    // The hints as the decoder's words, each phrase once; a phrase with a word the decoder cannot say would only
    // teach the model words it never outputs.
    static std::vector<std::vector<std::string>> sayablePhrases(ps_decoder_t* decoder,
                                                                const std::vector<std::string>& hints) {
        std::vector<std::vector<std::string>> phrases;
        std::set<std::vector<std::string>> seen;
        for (const auto& hint : hints) {
            auto words = wordsOf(hint);
            if (words.empty()) continue;
            if (std::any_of(words.begin(), words.end(),
                            [&](const std::string& w) { return !knowsWord(decoder, w); }))
                continue;
            if (seen.insert(words).second) phrases.push_back(std::move(words));
        }
        return phrases;
    }

    // A search that hears nothing but the phrases, one or two of them in a row (a wake phrase and a command): the
    // final pass's check of what the mixed search heard around a name.
    static bool setPhraseGrammar(ps_decoder_t* decoder, const std::vector<std::vector<std::string>>& phrases) {
        if (phrases.empty()) return false;
        std::string grammar = "#JSGF V1.0;\ngrammar phrases;\npublic <heard> = <phrase> [<phrase>];\n<phrase> = ";
        for (size_t i = 0; i < phrases.size(); ++i) {
            grammar += i ? " | " : "";
            for (size_t k = 0; k < phrases[i].size(); ++k) grammar += (k ? " " : "") + phrases[i][k];
        }
        grammar += ";\n";
        // Read here rather than by ps_set_jsgf_string(), which keeps the parsed grammar it made (about 200 kB for the
        // vocabulary's phrases) at every call. The search keeps a reference of its own to the state graph.
        jsgf_t* parsed = jsgf_parse_string(grammar.c_str(), nullptr);
        if (!parsed) return false;
        jsgf_rule_t* rule = jsgf_get_public_rule(parsed);
        fsg_model_t* graph = rule ? jsgf_build_fsg(parsed, rule, ps_get_logmath(decoder),
                                                   cmd_ln_float32_r(ps_get_config(decoder), "-lw"))
                                  : nullptr;
        jsgf_grammar_free(parsed);
        if (!graph) return false;
        const bool set = ps_set_fsg(decoder, kPhraseSearch, graph) == 0;
        fsg_model_free(graph);
        return set;
    }

    bool setHintSearch(ps_decoder_t* decoder, const std::string& base, const std::vector<std::string>& hints) {
        const std::vector<std::vector<std::string>> phrases = sayablePhrases(decoder, hints);
        ngram_model_t* general = ps_get_lm(decoder, base.c_str());
        if (phrases.empty() || !general) return false;
        // The reader takes only files.
        std::string path = (std::filesystem::temp_directory_path() / "lf-hints-XXXXXX").string();
        const int fd = mkstemp(path.data());
        if (fd < 0) return false;
        const std::string arpa = hintModel(phrases);
        const bool written = ::write(fd, arpa.data(), arpa.size()) == ssize_t(arpa.size());
        ::close(fd);
        ngram_model_t* own = written ? ngram_model_read(ps_get_config(decoder), path.c_str(), NGRAM_ARPA,
                                                        ps_get_logmath(decoder))
                                     : nullptr;
        std::filesystem::remove(path);
        if (!own) return false;
        // Every holder keeps a reference of its own: the set retains the models it mixes and the search retains the
        // set (a hint search it replaces is freed with its set), so ours go once they are handed over. Kept, they
        // outlived the decoder.
        ngram_model_t* models[2] = {general, own};
        char* names[2] = {const_cast<char*>("general"), const_cast<char*>("hints")};
        const double w = std::clamp(options.hintWeight, 0.0, 1.0);
        const float32 weights[2] = {float32(1.0 - w), float32(w)};
        ngram_model_t* mixed = ngram_model_set_init(ps_get_config(decoder), models, names, weights, 2);
        ngram_model_free(own);
        if (!mixed) return false;
        const bool set = ps_set_lm(decoder, kHintSearch, mixed) >= 0;
        ngram_model_free(mixed);
        return set && ps_set_search(decoder, kHintSearch) == 0;
    }
    void release(ps_decoder_t* decoder, Pass pass) {
        if (!decoder) return;
        {
            std::lock_guard lock(mutex);
            idle[int(pass)].push_back(decoder);
        }
        returned.notify_all();
    }
    // Frees the idle decoders; those in use go back to the pools as usual.
    void releaseIdle() {
        std::vector<ps_decoder_t*> gone;
        {
            std::lock_guard lock(mutex);
            for (auto& pool : idle) {
                gone.insert(gone.end(), pool.begin(), pool.end());
                pool.clear();
            }
            for (ps_decoder_t* d : gone) {
                defaultSearch.erase(d);
                hintsOf.erase(d);
                phraseSearch.erase(d);
            }
        }
        for (ps_decoder_t* d : gone) ps_free(d);
    }
    ~Shared() {
        for (auto& pool : idle)
            for (ps_decoder_t* d : pool) ps_free(d);
    }
};

namespace {

using Shared = PocketSphinxRecognition::Shared;

SpeechRecognitionResult resultOf(ps_decoder_t* decoder, bool final) {
    SpeechRecognitionResult result;
    result.isFinal = final;
    int32 score = 0;
    if (const char* hyp = ps_get_hyp(decoder, &score)) result.formattedString = hyp;
    logmath_t* lmath = ps_get_logmath(decoder);
    for (ps_seg_t* seg = ps_seg_iter(decoder); seg; seg = ps_seg_next(seg)) {
        auto word = spokenWord(ps_seg_word(seg));
        if (!word) continue;
        int sf = 0, ef = 0;
        ps_seg_frames(seg, &sf, &ef);
        int32 ascr = 0, lscr = 0, lback = 0;
        const int32 prob = ps_seg_prob(seg, &ascr, &lscr, &lback);
        SpeechSegment s;
        s.substring = *word;
        s.timestamp = sf / 100.0;  // 100 frames a second
        s.duration = std::max(0, ef - sf + 1) / 100.0;
        s.confidence = final ? float(std::clamp(logmath_exp(lmath, prob), 0.0, 1.0)) : 0.0f;
        result.segments.push_back(std::move(s));
    }
    return result;
}

void toPcm16(const std::vector<float>& in, std::vector<int16>& out) {
    out.resize(in.size());
    for (size_t i = 0; i < in.size(); ++i)
        out[i] = int16(std::lround(std::clamp(in[i], -1.0f, 1.0f) * 32767.0f));
}

// One recognition: the audio arrives through the request, the decoder runs on a thread of its own.
class SphinxRequest final : public SpeechAudioRequest {
  public:
    void append(const AudioPCMBuffer& buffer) override {
        std::lock_guard lock(mutex);
        if (ended) return;
        if (!converter || converter->inputRate() != buffer.sampleRate ||
            converter->inputChannels() != buffer.channelCount())
            converter = SampleRateConverter::make(buffer.sampleRate, buffer.channelCount(), kRate);
        if (!converter) return;
        const size_t capacity = size_t(double(buffer.frameLength()) * kRate / buffer.sampleRate) + 64;
        converter->convert(buffer, pending, capacity);
        wake.notify_all();
    }
    void endAudio() override {
        std::lock_guard lock(mutex);
        if (ended) return;
        ended = true;
        if (converter) converter->flush(pending);
        wake.notify_all();
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::unique_ptr<SampleRateConverter> converter;
    std::vector<float> pending;  // 16 kHz mono, not yet decoded
    bool ended = false;
    bool cancelled = false;
};

class SphinxTask final : public SpeechRecognitionTask {
  public:
    explicit SphinxTask(std::shared_ptr<SphinxRequest> request) : request_(std::move(request)) {}
    void cancel() override {
        std::lock_guard lock(request_->mutex);
        request_->cancelled = true;
        request_->wake.notify_all();
    }

  private:
    std::shared_ptr<SphinxRequest> request_;
};

// Whether the words are the phrases one after another.
bool madeOfPhrases(const std::vector<std::string>& words, const std::set<std::vector<std::string>>& phrases,
                   size_t from = 0) {
    if (from == words.size()) return true;
    for (const auto& p : phrases)
        if (from + p.size() <= words.size() && std::equal(p.begin(), p.end(), words.begin() + long(from)) &&
            madeOfPhrases(words, phrases, from + p.size()))
            return true;
    return false;
}

// The mixed search, free to take any English word, hears a command around a name the way the model's common words
// say it: "hide anthropic the" (the last consonant's release), "we'll to n8n" (remove n8n), "i n8n" (hide n8n). The
// same audio is decoded again with the phrases alone; their reading replaces the mixed one when it names the same
// names (the words the model's dictionary lacked, or other names among the vocabulary) and the mixed one has at
// most one word more. A question that merely holds a name ("open the github page") differs by more words.
void confirmByPhrases(Shared& shared, ps_decoder_t* decoder, const std::vector<int16>& utterance,
                      const std::vector<std::string>& hints, SpeechRecognitionResult& result) {
    const std::vector<std::string> heard = wordsOf(result.formattedString);
    std::set<std::vector<std::string>> phrases;
    for (const auto& h : hints)
        if (auto w = wordsOf(h); !w.empty()) phrases.insert(std::move(w));
    if (heard.empty() || madeOfPhrases(heard, phrases)) return;
    // A decoder with the phrases' grammar is on its hint search (useHints).
    if (ps_set_search(decoder, kPhraseSearch) != 0) return;
    ps_start_utt(decoder);
    ps_process_raw(decoder, utterance.data(), utterance.size(), FALSE, TRUE);
    ps_end_utt(decoder);
    SpeechRecognitionResult confirmed = resultOf(decoder, true);
    ps_set_search(decoder, kHintSearch);
    const std::vector<std::string> said = wordsOf(confirmed.formattedString);
    if (said.empty() || heard.size() > said.size() + 1) return;
    std::set<std::string> names;
    for (const auto& entry : shared.options.vocabulary)
        for (auto& word : wordsOf(entry)) names.insert(std::move(word));
    size_t named = 0;
    for (const auto& word : said) {
        if (!names.count(word)) continue;
        if (std::find(heard.begin(), heard.end(), word) == heard.end()) return;
        ++named;
    }
    if (named == 0) return;
    result = std::move(confirmed);
}

void runRecognition(std::shared_ptr<Shared> shared, std::shared_ptr<SphinxRequest> request,
                    SpeechResultHandler handler) {
    // Partial results come from decoding as the audio arrives; the final one decodes the whole utterance again in
    // one pass, which normalises the features over all of it (the model's own setting). Live normalisation starts
    // from the model's averages and is far off for the first seconds of a new microphone. A request without partial
    // results (a recorded file) loads no live decoder, which is some 90 MB and a third of a second's work.
    const bool live = request->shouldReportPartialResults;
    ps_decoder_t* decoder = live ? shared->acquire(Pass::live) : nullptr;
    if (live && !decoder) {
        handler(std::nullopt, std::string("the speech model could not be loaded"));
        return;
    }
    if (live) {
        shared->useHints(decoder, request->contextualStrings, Pass::live);
        ps_start_utt(decoder);
    }
    std::vector<float> chunk;
    std::vector<int16> pcm, utterance;
    const size_t partialEvery = size_t(std::max(0.05, shared->options.partialInterval) * kRate);
    size_t sinceReport = 0;
    std::string lastPartial;
    bool cancelled = false;
    for (;;) {
        bool ended = false;
        {
            std::unique_lock lock(request->mutex);
            request->wake.wait(lock, [&] { return request->cancelled || request->ended || !request->pending.empty(); });
            cancelled = request->cancelled;
            ended = request->ended;
            chunk.swap(request->pending);
            request->pending.clear();
        }
        if (cancelled) break;
        if (!chunk.empty()) {
            toPcm16(chunk, pcm);
            utterance.insert(utterance.end(), pcm.begin(), pcm.end());
            if (live && !ended) {
                ps_process_raw(decoder, pcm.data(), pcm.size(), FALSE, FALSE);
                sinceReport += chunk.size();
            }
        }
        if (ended) break;
        if (live && sinceReport >= partialEvery) {
            sinceReport = 0;
            int32 score = 0;
            const char* hyp = ps_get_hyp(decoder, &score);
            std::string text = hyp ? hyp : "";
            if (!text.empty() && text != lastPartial) {
                lastPartial = text;
                handler(resultOf(decoder, false), std::nullopt);
            }
        }
    }
    if (live) {
        ps_end_utt(decoder);
        shared->release(decoder, Pass::live);
    }
    if (cancelled) return;
    ps_decoder_t* whole = shared->acquire(Pass::whole);
    if (!whole) {
        handler(std::nullopt, std::string("the speech model could not be loaded"));
        return;
    }
    shared->useHints(whole, request->contextualStrings, Pass::whole);
    ps_start_utt(whole);
    ps_process_raw(whole, utterance.data(), utterance.size(), FALSE, TRUE);
    ps_end_utt(whole);
    auto result = resultOf(whole, true);
    if (shared->hasPhraseSearch(whole)) confirmByPhrases(*shared, whole, utterance, request->contextualStrings, result);
    shared->release(whole, Pass::whole);
    handler(result, std::nullopt);
}

class SphinxRecognizer final : public SpeechRecognizer {
  public:
    explicit SphinxRecognizer(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::string locale() const override { return kLocale; }
    bool isAvailable() const override { return shared_->installed(); }
    bool supportsOnDeviceRecognition() const override { return true; }
    std::shared_ptr<SpeechAudioRequest> makeRequest() override { return std::make_shared<SphinxRequest>(); }
    std::shared_ptr<SpeechRecognitionTask> recognitionTask(std::shared_ptr<SpeechAudioRequest> request,
                                                           SpeechResultHandler handler) override {
        auto sphinx = std::dynamic_pointer_cast<SphinxRequest>(request);
        if (!sphinx) return nullptr;
        // Detached: the thread owns what it uses and ends at the end of the audio or on cancel().
        std::thread(runRecognition, shared_, sphinx, std::move(handler)).detach();
        return std::make_shared<SphinxTask>(sphinx);
    }

  private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace

PocketSphinxRecognition::PocketSphinxRecognition() : PocketSphinxRecognition(Options{}) {}

PocketSphinxRecognition::PocketSphinxRecognition(Options options) : shared_(std::make_shared<Shared>()) {
    shared_->options = std::move(options);
}

PocketSphinxRecognition::~PocketSphinxRecognition() = default;

bool PocketSphinxRecognition::modelInstalled() const {
    return shared_->installed();
}

void PocketSphinxRecognition::preload(std::vector<std::string> hints, std::function<void()> ready) {
    if (!modelInstalled()) return;
    // Both uses: a window's live decoding, then its final result.
    {
        std::lock_guard lock(shared_->mutex);
        ++shared_->preloading[int(Pass::live)];
        ++shared_->preloading[int(Pass::whole)];
    }
    std::thread([shared = shared_, hints = std::move(hints), ready = std::move(ready)] {
        shared->preloaded(Pass::live, hints);
        shared->preloaded(Pass::whole, hints);
        if (ready) ready();
    }).detach();
}

std::vector<std::string> PocketSphinxRecognition::supportedLocales() const {
    if (!modelInstalled()) return {};
    return {kLocale};
}

std::unique_ptr<SpeechRecognizer> PocketSphinxRecognition::makeRecognizer(const std::string& locale) {
    if (normalizedLocale(locale) != normalizedLocale(kLocale)) return nullptr;
    return std::make_unique<SphinxRecognizer>(shared_);
}

std::unique_ptr<SpeechRecognizer> PocketSphinxRecognition::makeDefaultRecognizer() {
    // The user's own language: only English has a model here.
    if (Locale::current().languageCode() != "en") return nullptr;
    return std::make_unique<SphinxRecognizer>(shared_);
}

bool PocketSphinxRecognition::authorized() const {
    return true;
}

void PocketSphinxRecognition::releaseUnused() {
    shared_->releaseIdle();
}

size_t PocketSphinxRecognition::idleDecoders() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->idle[0].size() + shared_->idle[1].size();
}

std::optional<SpeechRecognitionResult> PocketSphinxRecognition::recognize(const std::vector<float>& samples16k) {
    ps_decoder_t* decoder = shared_->acquire(Pass::whole);
    if (!decoder) return std::nullopt;
    std::vector<int16> pcm;
    toPcm16(samples16k, pcm);
    shared_->useHints(decoder, {}, Pass::whole);
    ps_start_utt(decoder);
    ps_process_raw(decoder, pcm.data(), pcm.size(), FALSE, TRUE);
    ps_end_utt(decoder);
    auto result = resultOf(decoder, true);
    shared_->release(decoder, Pass::whole);
    return result;
}

SpeechRecognition& SpeechRecognition::shared() {
    static PocketSphinxRecognition* recognition = [] {
        auto* r = new PocketSphinxRecognition();
        if (!r->modelInstalled())
            appendAppLog("[Flow] speech recognition unavailable on this platform: no pocketsphinx en-us model");
        return r;
    }();
    return *recognition;
}

}  // namespace lf
