#!/bin/sh
# ftpCaricaImm.bat - esempio di script di caricamento per Corvane Dravel.
#
# Dopo ogni aggiornamento completato Corvane Dravel avvia il file "ftpCaricaImm.bat" che sta
# nella stessa cartella del suo eseguibile (per esempio /usr/local/bin/ftpCaricaImm.bat se il
# programma e' /usr/local/bin/corvane-dravel). Lo avvia con /bin/sh, senza argomenti, con la
# cartella dello script come cartella corrente, e non aspetta che finisca. Non serve quindi
# renderlo eseguibile, e il nome resta ".bat" anche se e' uno script di shell.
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
# Dove caricarla. Con la "/" finale il file mantiene il suo nome sul server.
# Vanno bene ftp://, ftps://, sftp:// e https:// (quest'ultimo con un server che accetti PUT).
DESTINAZIONE="ftp://ftp.example.org/public_html/webcam/"
# -----------------------------------------------------------------------------------------------

# Il programma non mostra l'output dello script. Per tenere un registro degli invii togliere il
# "#" dalla riga seguente:
# exec >>"$HOME/ftpCaricaImm.log" 2>&1

if [ ! -f "$IMMAGINE" ]; then
    echo "ftpCaricaImm: immagine finale non trovata: $IMMAGINE" >&2
    exit 1
fi

# --netrc: utente e password vengono da ~/.netrc, mai dalla riga di comando.
# I tempi massimi evitano che un server bloccato accumuli caricamenti uno sull'altro: tenerli
# sotto il periodo dell'aggiornamento automatico.
curl --silent --show-error --fail \
    --netrc \
    --connect-timeout 20 --max-time 120 \
    --upload-file "$IMMAGINE" \
    "$DESTINAZIONE"
