#!/bin/sh
# ftpCaricaImm.bat - esempio di script di caricamento per Corvane Dravel.
#
# Dopo ogni aggiornamento completato Corvane Dravel avvia il file "ftpCaricaImm.bat" che sta
# nella stessa cartella del suo eseguibile (per esempio /usr/local/bin/ftpCaricaImm.bat se il
# programma e' /usr/local/bin/corvane-dravel). Lo avvia con /bin/sh, senza argomenti, con la
# cartella dello script come cartella corrente, e non aspetta che finisca: gli aggiornamenti
# continuano mentre lo script lavora. Ne gira pero' uno solo alla volta: un aggiornamento
# completato mentre lo script precedente e' ancora in corso non ne avvia un secondo, ma lo fa
# ripartire una volta sola quando il precedente finisce (con l'immagine piu' recente, mai una
# coda). Non serve renderlo eseguibile, e il nome resta ".bat" anche se e' uno script di shell.
#
# Installazione:
#   1. copiare questo file accanto all'eseguibile del programma, con il nome ftpCaricaImm.bat:
#        sudo cp ftpCaricaImm.bat "$(dirname "$(command -v corvane-dravel)")/"
#   2. impostare qui sotto IMMAGINE e DESTINAZIONE;
#   3. scrivere utente e password del server nel file ~/.netrc dell'utente che usa il
#      programma (e solo li': questo script non contiene password), per esempio
#        machine ftp.example.org login utente password segreta
#      e proteggerlo con:  chmod 600 ~/.netrc
#   4. provarlo a mano:  sh ftpCaricaImm.bat
#
# Il programma non crea e non modifica mai questo script: il contenuto e' dell'utente.

set -eu

# --- Da impostare ------------------------------------------------------------------------------
# L'immagine finale scritta dal programma: "Cartella immagine finale" + "/" + "Nome immagine
# finale" + ".jpg". Meglio un percorso assoluto (uno relativo parte dalla cartella dello script).
IMMAGINE="/home/utente/webcam/finale.jpg"
# Dove caricarla. Con la "/" finale il file mantiene il suo nome sul server; un nome scritto
# qui va scritto come in un indirizzo web (senza spazi).
# Vanno bene ftp://, ftps://, sftp:// e https:// (quest'ultimo con un server che accetti PUT).
# Il programma sa anche caricare da solo, senza script: vedere Destinazione1 nella guida.
DESTINAZIONE="ftp://ftp.example.org/public_html/webcam/"
# -----------------------------------------------------------------------------------------------

# Il registro CorDravel.log riporta come e' finito ogni invio, con l'ultima riga dell'output dello
# script (e gli ultimi 2 KiB quando non riesce). Per tenere un registro completo degli invii
# togliere il "#" dalla riga seguente:
# exec >>"$HOME/ftpCaricaImm.log" 2>&1

if [ ! -f "$IMMAGINE" ]; then
    echo "ftpCaricaImm: immagine finale non trovata: $IMMAGINE" >&2
    exit 1
fi

# Il nome sul server: quello scritto in fondo a DESTINAZIONE o, se questa finisce con "/", quello
# dell'immagine.
case "$DESTINAZIONE" in
*/) CARTELLA=$DESTINAZIONE NOME=${IMMAGINE##*/} ;;
*) CARTELLA=${DESTINAZIONE%/*}/ NOME=${DESTINAZIONE##*/} ;;
esac
# Chi guarda la pagina non deve mai scaricare mezza immagine: il file viene caricato con un nome
# temporaneo e solo alla fine, completo, rinominato con il suo nome. Il numero del processo ($$)
# nel nome tiene separati due invii che si sovrappongono.
TEMPORANEO=".$NOME.$$.tmp"
case "$DESTINAZIONE" in
ftp://* | ftps://*)
    # Comandi FTP mandati dopo il trasferimento (il "-" davanti), nella cartella di destinazione.
    set -- -Q "-RNFR $TEMPORANEO" -Q "-RNTO $NOME"
    PULIZIA="-DELE $TEMPORANEO"
    ;;
sftp://*)
    # SFTP con il client sftp di OpenSSH, non con curl: la chiave del server si controlla in
    # ~/.ssh/known_hosts (un server sconosciuto o con la chiave cambiata viene rifiutato: la si
    # aggiunge una volta a mano, dopo averne controllato l'impronta) e l'accesso e' con una
    # chiave ed25519 senza password (ssh-keygen -t ed25519). "rename" di sftp sostituisce il
    # file vecchio in un colpo solo (posix-rename): l'immagine non manca mai.
    CHIAVE="$HOME/.ssh/id_ed25519"
    SERVER=${CARTELLA#sftp://}
    SERVER=${SERVER%%/*}
    PERCORSO=/${CARTELLA#sftp://*/}
    PORTA=22
    case "$SERVER" in
    *:*) PORTA=${SERVER##*:} SERVER=${SERVER%:*} ;;
    esac
    # sftp legge i comandi da un file; l'immagine va in una copia dal nome semplice, perche'
    # sftp non interpreti i caratteri speciali del suo percorso.
    LAVORO=$(mktemp -d)
    trap 'rm -rf "$LAVORO"' EXIT
    cp "$IMMAGINE" "$LAVORO/immagine"
    printf 'put "%s" "%s"\nrename "%s" "%s"\n' "$LAVORO/immagine" "$PERCORSO$TEMPORANEO" \
        "$PERCORSO$TEMPORANEO" "$PERCORSO$NOME" >"$LAVORO/comandi"
    printf -- '-rm "%s"\n' "$PERCORSO$TEMPORANEO" >"$LAVORO/pulizia"
    sftp_invia() {
        sftp -b "$1" -o BatchMode=yes -o StrictHostKeyChecking=yes -o ConnectTimeout=20 \
            -i "$CHIAVE" -P "$PORTA" -- "$SERVER"
    }
    if ! sftp_invia "$LAVORO/comandi"; then
        sftp_invia "$LAVORO/pulizia" >/dev/null 2>&1 || true
        exit 1
    fi
    exit 0
    ;;
*)
    # https:// (PUT) non ha un comando per rinominare: l'immagine va direttamente al suo nome.
    set --
    PULIZIA=""
    TEMPORANEO=$NOME
    ;;
esac

# --netrc: utente e password vengono da ~/.netrc, mai dalla riga di comando.
# I tempi massimi evitano che un server bloccato accumuli caricamenti uno sull'altro: tenerli
# sotto il periodo dell'aggiornamento automatico.
if ! curl --silent --show-error --fail \
    --netrc \
    --connect-timeout 20 --max-time 120 \
    --upload-file "$IMMAGINE" \
    "$@" \
    "$CARTELLA$TEMPORANEO"; then
    # Se l'invio o il cambio di nome non riesce, si prova a togliere dal server il file
    # temporaneo, perche' i tentativi falliti non si accumulino.
    if [ -n "$PULIZIA" ]; then
        curl --silent --netrc --connect-timeout 20 --max-time 60 -Q "$PULIZIA" \
            --output /dev/null "$CARTELLA" || true
    fi
    exit 1
fi

# Anche un'immagine completa puo' restare vecchia sullo schermo di chi guarda: il browser la
# tiene in memoria (cache) e non la chiede di nuovo. Nella pagina web conviene quindi aggiungere
# all'indirizzo dell'immagine una domanda che cambia con l'ora, che il server ignora ma che per il
# browser fa un indirizzo nuovo, per esempio ricaricandola ogni 60 secondi:
#   <img id="webcam" src="webcam.jpg" alt="webcam">
#   <script>
#     setInterval(function () {
#       document.getElementById("webcam").src = "webcam.jpg?t=" + Date.now();
#     }, 60000);
#   </script>
