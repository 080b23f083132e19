/*
 * Holds the command line's help screen in six languages and hands out the one asked for. The texts
 * are stored as UTF-8 literals; helpText picks one by language code and passes it through latin1,
 * so callers get Latin-1 bytes, which the console stream later turns into the terminal's encoding.
 * The conversion covers just the characters up to U+00FF, which limits the letters a text may use.
 * The texts share one layout, and option names, modes and on/off words are left untranslated.
 */
#include "CommandLineRunner.h"

namespace {
// The texts below are written in UTF-8 for reading; the console gets Latin-1.
std::string latin1(const char* utf8) {
    std::string out;
    // Unsigned bytes are needed here: with a signed char, 0xC3 would be negative and would not
    // match the lead-byte test. The loop ends at the terminating zero.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8); *p; ++p) {
        // Lead bytes 0xC2 and 0xC3 cover U+0080 to U+00FF, the upper half of Latin-1. The test of
        // the second byte reads at most the terminating zero, which fails it, so a lead byte at
        // the very end does not carry the loop past the string.
        if ((p[0] == 0xC2 || p[0] == 0xC3) && (p[1] & 0xC0) == 0x80) {
            // The lead byte gives the top two bits, the second byte the lower six. For ü, 0xC3
            // 0xBC: 0x03 << 6 is 0xC0 and 0xBC & 0x3F is 0x3C, together 0xFC.
            out += char(((p[0] & 0x03) << 6) | (p[1] & 0x3F));
            // Skips the second byte, and the loop's own step then reaches the next character.
            // Without it, 0xBC would be copied as well, as a character of its own.
            ++p;
        } else {
            // ASCII goes through as it is, and so does a byte that starts no Latin-1 pair. A
            // character beyond U+00FF is therefore not converted: ł, 0xC5 0x82, would come out as
            // two separate bytes.
            out += char(*p);
        }
    }
    return out;
}

// The fallback text, and the one the tests hold against the parser: each accepted mode must stand
// in the bracketed list and have its own line, with three blanks before "mode:" and one after the
// mode. The blank after "default value):" is also expected by a test, so trimming line ends would
// break it. Capitals mark the value used when a switch is absent; with -raw:on the tests expect
// other values, lean off and freespace and swapfiles on.
const char* const ENGLISH = R"(duplora-cl [-parameter:option]

Mandatory parameters:
---------------------
mode:[d2d|d2i|d2p|i2d|i2p|p2d|p2i|p2p]
   mode:d2d          entire drive to drive
                     requires -srcdrv:, -dstdrv:
   mode:d2i          create image of entire drive
                     requires -srcdrv:, -dstvol:, -dstimg:
   mode:d2p          entire drive to volume
                     requires -srcdrv:, -dstvol:
   mode:i2d          restore image to entire drive
                     requires -srcvol:, -srcimg:, -dstdrv:
   mode:p2d          volume to entire drive
                     requires -srcvol:, -dstdrv:
   mode:p2p          volume to volume
                     requires -srcvol:, -dstvol:
   mode:p2i          create image of volume
                     requires -srcvol:, -dstvol:, -dstimg:
   mode:i2p          restore image to volume
                     requires -srcvol:, -srcimg:, -dstvol:

srcdrv:<number>      select drive <number> of DUPLORA_DRIVES as source
srcvol:<letter>      select volume (A-Z) as source
srcimg:<filename>    select source image by filename (requires -srcvol:)

dstdrv:<number>      select drive <number> of DUPLORA_DRIVES as target
dstvol:<letter>      select volume (A-Z) as target
dstimg:<filename>    select target image by filename (requires -dstvol:)

Optional parameters (capitals indicate default value): 
-------------------------------------------------------
verify:[on|OFF]      perform an verification run
lean:[ON|off]        create a logical copy
freespace:[on|OFF]   copy unpartitioned space
swapfiles:[on|OFF]   include/exclude pagefile.sys & hiberfil.sys
timestamp:[ON|off]   automatically append timestamp to the file name
compression:[on|OFF] create a compressed image
raw:[on|OFF]         create an image in RAW format
defrag:[on|OFF]      defrag filesystem data while copying
resizeinfo:[ON|off]  store resize information in the image
help                 show this help screen
)";

// The raw literal begins right after the opening parenthesis, so no empty line precedes the usage
// line. It ends at the first closing parenthesis followed by a double quote, a pair that must not
// occur within the text. A test looks for "spielt Image auf ganzes Laufwerk zurück" and
// "Größenänderung" after the way through Latin-1 and back to UTF-8, so these words cannot change
// without it.
const char* const GERMAN = R"(duplora-cl [-Parameter:Option]

Erforderliche Parameter:
------------------------
mode:[d2d|d2i|d2p|i2d|i2p|p2d|p2i|p2p]
   mode:d2d          kopiert Laufwerk auf Laufwerk
                     erfordert -srcdrv:, -dstdrv:
   mode:d2i          Image von ganzem Laufwerk
                     erfordert -srcdrv:, -dstvol:, -dstimg:
   mode:d2p          kopiert ganzes Laufwerk auf Volume
                     erfordert -srcdrv:, -dstvol:
   mode:i2d          spielt Image auf ganzes Laufwerk zurück
                     erfordert -srcvol:, -srcimg:, -dstdrv:
   mode:p2d          kopiert Volume auf ganzes Laufwerk
                     erfordert -srcvol:, -dstdrv:
   mode:p2p          kopiert Volume auf Volume
                     erfordert -srcvol:, -dstvol:
   mode:p2i          erstellt Image von Volume
                     erfordert -srcvol:, -dstvol:, -dstimg:
   mode:i2p          spielt Image auf Volume zurück
                     erfordert -srcvol:, -srcimg:, -dstvol:

srcdrv:<number>      Laufwerk <number> aus DUPLORA_DRIVES als Quelle
srcvol:<letter>      Volume (A-Z) als Quelle
srcimg:<filename>    Dateiname für Quellimage (erfordert -srcvol:)

dstdrv:<number>      Laufwerk <number> aus DUPLORA_DRIVES als Ziel
dstvol:<letter>      Volume (A-Z) als Ziel
dstimg:<filename>    Dateiname für Zielimage(erfordert -dstvol:)

Optionale Parameter (Großbuchstaben geben den Default-Wert an):
---------------------------------------------------------------
verify:[on|OFF]      Verifizierdurchgang durchführen
lean:[ON|off]        Logische Kopie erstellen
freespace:[on|OFF]   Unpartitionierte Bereiche kopieren
swapfiles:[on|OFF]   pagefile.sys & hiberfil.sys kopieren
timestamp:[ON|off]   automatisch Zeitstempel an Dateiname anfügen
compression:[on|OFF] komprimiertes Datei-Image erzeugen
raw:[on|OFF]         Datei-Image im RAW-Format erzeugen
defrag:[on|OFF]      Dateisystemdaten beim Kopieren defragmentieren
resizeinfo:[ON|off]  Informationen zur Größenänderung in Image-Datei speichern
help                 diesen Hilfe-Bildschirm anzeigen
)";

// Switch names, modes and on/off words stay as they have to be typed, since the parser answers a
// name it does not know with an error. The apostrophes, as in "un'immagine", need to be the ASCII
// character: the typographic one, U+2019, takes three UTF-8 bytes, which latin1 would pass on
// unconverted.
const char* const ITALIAN = R"(duplora-cl [-parametro:opzione]

Parametri obbligatori:
----------------------
mode:[d2d|d2i|d2p|i2d|i2p|p2d|p2i|p2p]
   mode:d2d          intera unità su unità
                     richiede -srcdrv:, -dstdrv:
   mode:d2i          crea un'immagine dell'intera unità
                     richiede -srcdrv:, -dstvol:, -dstimg:
   mode:d2p          intera unità su volume
                     richiede -srcdrv:, -dstvol:
   mode:i2d          ripristina un'immagine sull'intera unità
                     richiede -srcvol:, -srcimg:, -dstdrv:
   mode:p2d          volume su intera unità
                     richiede -srcvol:, -dstdrv:
   mode:p2p          volume su volume
                     richiede -srcvol:, -dstvol:
   mode:p2i          crea un'immagine del volume
                     richiede -srcvol:, -dstvol:, -dstimg:
   mode:i2p          ripristina un'immagine sul volume
                     richiede -srcvol:, -srcimg:, -dstvol:

srcdrv:<number>      unità <number> di DUPLORA_DRIVES come origine
srcvol:<letter>      volume (A-Z) di origine
srcimg:<filename>    nome dell'immagine di origine (richiede -srcvol:)

dstdrv:<number>      unità <number> di DUPLORA_DRIVES come destinazione
dstvol:<letter>      volume (A-Z) di destinazione
dstimg:<filename>    nome dell'immagine di destinazione (richiede -dstvol:)

Parametri facoltativi (le maiuscole indicano il valore predefinito):
--------------------------------------------------------------------
verify:[on|OFF]      esegue una verifica
lean:[ON|off]        crea una copia logica
freespace:[on|OFF]   copia lo spazio non partizionato
swapfiles:[on|OFF]   include/esclude pagefile.sys & hiberfil.sys
timestamp:[ON|off]   aggiunge data e ora al nome del file
compression:[on|OFF] crea un'immagine compressa
raw:[on|OFF]         crea un'immagine in formato RAW
defrag:[on|OFF]      deframmenta i dati durante la copia
resizeinfo:[ON|off]  salva le informazioni di ridimensionamento nell'immagine
help                 mostra questa guida
)";

// Line up columns and the dashes under headings by characters, not by bytes of this literal. An
// accented letter takes two bytes here but one after latin1: "Parâmetros obrigatórios:" is 24
// characters in 26 bytes.
const char* const PORTUGUESE = R"(duplora-cl [-dados:valor]

Parâmetros obrigatórios:
------------------------
mode:[d2d|d2i|d2p|i2d|i2p|p2d|p2i|p2p]
   mode:d2d          unidade inteira para unidade
                     requer -srcdrv:, -dstdrv:
   mode:d2i          cria imagem da unidade inteira
                     requer -srcdrv:, -dstvol:, -dstimg:
   mode:d2p          unidade inteira para volume
                     requer -srcdrv:, -dstvol:
   mode:i2d          restaura imagem para a unidade inteira
                     requer -srcvol:, -srcimg:, -dstdrv:
   mode:p2d          volume para a unidade inteira
                     requer -srcvol:, -dstdrv:
   mode:p2p          volume para volume
                     requer -srcvol:, -dstvol:
   mode:p2i          cria imagem do volume
                     requer -srcvol:, -dstvol:, -dstimg:
   mode:i2p          restaura imagem para o volume
                     requer -srcvol:, -srcimg:, -dstvol:

srcdrv:<number>      unidade <number> de DUPLORA_DRIVES como origem
srcvol:<letter>      volume (A-Z) de origem
srcimg:<filename>    nome da imagem de origem (requer -srcvol:)

dstdrv:<number>      unidade <number> de DUPLORA_DRIVES como destino
dstvol:<letter>      volume (A-Z) de destino
dstimg:<filename>    nome da imagem de destino (requer -dstvol:)

Parâmetros opcionais (maiúsculas indicam o valor padrão):
---------------------------------------------------------
verify:[on|OFF]      executa uma verificação
lean:[ON|off]        cria uma cópia lógica
freespace:[on|OFF]   copia o espaço não particionado
swapfiles:[on|OFF]   inclui/exclui pagefile.sys & hiberfil.sys
timestamp:[ON|off]   acrescenta data e hora ao nome do arquivo
compression:[on|OFF] cria uma imagem comprimida
raw:[on|OFF]         cria uma imagem em formato RAW
defrag:[on|OFF]      desfragmenta os dados durante a cópia
resizeinfo:[ON|off]  guarda as informações de redimensionamento na imagem
help                 mostra esta ajuda
)";

// Of the Polish letters with marks, Latin-1 has just ó, so the others are written as plain
// letters: "caly", "zródlo", "wartosc". Put in with its mark, a letter such as ł would pass latin1
// as two bytes, and a UTF-8 console would get each of them converted again by itself, two
// characters in place of one.
const char* const POLISH = R"(duplora-cl [-parametr:opcja]

Parametry wymagane:
-------------------
mode:[d2d|d2i|d2p|i2d|i2p|p2d|p2i|p2p]
   mode:d2d          caly dysk na dysk
                     wymaga -srcdrv:, -dstdrv:
   mode:d2i          obraz calego dysku
                     wymaga -srcdrv:, -dstvol:, -dstimg:
   mode:d2p          caly dysk na wolumin
                     wymaga -srcdrv:, -dstvol:
   mode:i2d          przywraca obraz na caly dysk
                     wymaga -srcvol:, -srcimg:, -dstdrv:
   mode:p2d          wolumin na caly dysk
                     wymaga -srcvol:, -dstdrv:
   mode:p2p          wolumin na wolumin
                     wymaga -srcvol:, -dstvol:
   mode:p2i          obraz woluminu
                     wymaga -srcvol:, -dstvol:, -dstimg:
   mode:i2p          przywraca obraz na wolumin
                     wymaga -srcvol:, -srcimg:, -dstvol:

srcdrv:<number>      dysk <number> z DUPLORA_DRIVES jako zródlo
srcvol:<letter>      wolumin (A-Z) jako zródlo
srcimg:<filename>    nazwa obrazu zródlowego (wymaga -srcvol:)

dstdrv:<number>      dysk <number> z DUPLORA_DRIVES jako cel
dstvol:<letter>      wolumin (A-Z) jako cel
dstimg:<filename>    nazwa obrazu docelowego (wymaga -dstvol:)

Parametry opcjonalne (wielkie litery oznaczaja wartosc domyslna):
-----------------------------------------------------------------
verify:[on|OFF]      przeprowadza weryfikacje
lean:[ON|off]        tworzy kopie logiczna
freespace:[on|OFF]   kopiuje obszar poza partycjami
swapfiles:[on|OFF]   dolacza/pomija pagefile.sys & hiberfil.sys
timestamp:[ON|off]   dodaje date i godzine do nazwy pliku
compression:[on|OFF] tworzy obraz skompresowany
raw:[on|OFF]         tworzy obraz w formacie RAW
defrag:[on|OFF]      defragmentuje dane podczas kopiowania
resizeinfo:[ON|off]  zapisuje w obrazie informacje o zmianie rozmiaru
help                 wyswietla te pomoc
)";

// The usage line has the same words as the English one, so a search for that line alone does not
// tell the two texts apart. The accented letters used here are in Latin-1, but the ligature œ,
// U+0153, is not and would have to be spelled "oe".
const char* const FRENCH = R"(duplora-cl [-parameter:option]

Paramètres obligatoires :
-------------------------
mode:[d2d|d2i|d2p|i2d|i2p|p2d|p2i|p2p]
   mode:d2d          disque entier vers disque
                     requiert -srcdrv:, -dstdrv:
   mode:d2i          image du disque entier
                     requiert -srcdrv:, -dstvol:, -dstimg:
   mode:d2p          disque entier vers volume
                     requiert -srcdrv:, -dstvol:
   mode:i2d          restaure une image sur le disque entier
                     requiert -srcvol:, -srcimg:, -dstdrv:
   mode:p2d          volume vers disque entier
                     requiert -srcvol:, -dstdrv:
   mode:p2p          volume vers volume
                     requiert -srcvol:, -dstvol:
   mode:p2i          image du volume
                     requiert -srcvol:, -dstvol:, -dstimg:
   mode:i2p          restaure une image sur le volume
                     requiert -srcvol:, -srcimg:, -dstvol:

srcdrv:<number>      disque <number> de DUPLORA_DRIVES comme source
srcvol:<letter>      volume (A-Z) source
srcimg:<filename>    nom de l'image source (requiert -srcvol:)

dstdrv:<number>      disque <number> de DUPLORA_DRIVES comme cible
dstvol:<letter>      volume (A-Z) cible
dstimg:<filename>    nom de l'image cible (requiert -dstvol:)

Paramètres facultatifs (les majuscules indiquent la valeur par défaut) :
------------------------------------------------------------------------
verify:[on|OFF]      effectue une vérification
lean:[ON|off]        crée une copie logique
freespace:[on|OFF]   copie l'espace non partitionné
swapfiles:[on|OFF]   inclut/exclut pagefile.sys & hiberfil.sys
timestamp:[ON|off]   ajoute la date et l'heure au nom du fichier
compression:[on|OFF] crée une image compressée
raw:[on|OFF]         crée une image au format RAW
defrag:[on|OFF]      défragmente les données pendant la copie
resizeinfo:[ON|off]  enregistre les informations de redimensionnement dans l'image
help                 affiche cette aide
)";
}

// The result is Latin-1, not UTF-8, and is meant for the console stream, which does the one
// conversion left. A further language needs a literal above, a line in this chain and letters no
// higher than U+00FF.
std::string helpText(const Ref<String>& code) {
    // Stays in place for a null code and for a code not listed below, so there is a help screen in
    // either case; "en" needs no line of its own.
    const char* t = ENGLISH;
    // The null test stands before each equals because a null code runs through the whole chain.
    if (code && code->equals("de")) t = GERMAN;
    else if (code && code->equals("it")) t = ITALIAN;
    else if (code && code->equals("pt")) t = PORTUGUESE;
    else if (code && code->equals("pl")) t = POLISH;
    else if (code && code->equals("fr")) t = FRENCH;
    // Converted anew at each call. The result is shorter than the literal by one byte for each
    // accented letter.
    return latin1(t);
}
