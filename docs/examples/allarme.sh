#!/bin/sh
# allarme.sh - esempio di comando di allarme per Corvane Dravel.
#
# Corvane Dravel avvia il comando di allarme quando qualcosa non va, e di nuovo quando torna a
# posto, con due argomenti:
#     allarme.sh EVENTO MESSAGGIO
# EVENTO e' una di queste parole:
#     stale           nessuna foto nuova pubblicata da AllarmeMinuti minuti
#     failing         tre aggiornamenti di fila non riusciti
#     upload-failing  lo script di caricamento non e' riuscito tre volte di fila, o tre
#                     invii di fila a una destinazione (DestinazioneN) non sono riusciti
#     disk-low        le copie con data si fermano: lo spazio libero scenderebbe sotto
#                     SpazioMinimoMB (l'immagine finale continua a essere scritta)
#     timelapse-failing  il video del giorno (Timelapse=1) non si puo' scrivere
#     timelapse-delivery-failing  una parte del video del giorno non arriva a
#                     TimelapseDestinazione dopo tre invii di fila
#     archive-backlog un archivio remoto (DestinazioneSequenzaN) ha piu' di CodaMassima copie
#                     in attesa: le piu' vecchie escono dalla coda (restano sul disco)
#     remote-stale    l'immagine pubblica (VerificaURL), presa come la vede un visitatore, non e'
#                     nessuna di quelle inviate negli ultimi AllarmeMinuti minuti (una cache
#                     o un server che serve una copia vecchia); il messaggio dice cosa si e'
#                     visto (status, lunghezza, Last-Modified, Age)
#     stuck           un aggiornamento non finisce da BloccoMinuti minuti (5 se non e'
#                     impostato): una cartella che non risponde, come una cartella di rete caduta
#     recovered       tutto torna a posto (anche le copie con data che riprendono, il video
#                     del giorno che si scrive o arriva di nuovo, una destinazione che riceve di nuovo,
#                     l'immagine pubblica di nuovo aggiornata, o la coda degli archivi remoti
#                     di nuovo vuota)
# MESSAGGIO e' una frase che lo spiega. Il programma passa i due argomenti cosi' come sono, mai
# attraverso una riga di comando della shell; l'esito del comando finisce nel registro
# CorDravel.log. Il comando ha AllarmeTimeout secondi (60 se non e' impostato) per finire:
# dopo, il programma lo interrompe con tutti i processi che ha avviato (nel registro:
# timeout=yes), quindi non deve restare in attesa per sempre (qui curl ha --max-time 30).
# Un allarme che non si puo' avviare, o che trova gia' quattro comandi in corso, parte
# piu' tardi: per ogni problema solo il suo stato piu' recente.
#
# Questo esempio manda il messaggio per posta elettronica con sendmail, se c'e'; altrimenti lo
# invia con curl a un indirizzo web (un POST con i campi evento, messaggio e macchina).
#
# Installazione:
#   1. copiare questo file nella cartella del file delle impostazioni CorDravelconfig.INI e
#      renderlo eseguibile:  chmod +x allarme.sh
#   2. impostare qui sotto DESTINATARIO (posta) oppure INDIRIZZO_WEB (curl);
#   3. aggiungere al file delle impostazioni la sezione
#        [Avanzate]
#        Allarme=allarme.sh
#        AllarmeMinuti=30
#        AllarmeTimeout=60
#   4. provarlo a mano:  ./allarme.sh stale "Prova dell'allarme"

set -eu

# --- Da impostare ------------------------------------------------------------------------------
# A chi scrivere (serve un sendmail configurato: postfix, exim, msmtp-mta, ...).
DESTINATARIO="webcam@example.org"
# Dove inviare il messaggio quando sendmail non c'e'.
INDIRIZZO_WEB="https://example.org/allarme"
# -----------------------------------------------------------------------------------------------

if [ $# -ne 2 ]; then
    echo "uso: allarme.sh EVENTO MESSAGGIO" >&2
    exit 2
fi
evento=$1
messaggio=$2
macchina=$(uname -n)

if command -v sendmail >/dev/null 2>&1; then
    # L'oggetto porta solo l'evento: il messaggio, che puo' avere piu' righe, va nel testo.
    # -i: una riga fatta di un solo punto non chiude il messaggio.
    {
        printf 'To: %s\n' "$DESTINATARIO"
        printf 'Subject: Corvane Dravel su %s: %s\n' "$macchina" "$evento"
        printf 'Content-Type: text/plain; charset=UTF-8\n'
        printf '\n'
        printf '%s\n' "$messaggio"
    } | sendmail -i -- "$DESTINATARIO"
elif command -v curl >/dev/null 2>&1; then
    curl --silent --show-error --fail --max-time 30 \
        --data-urlencode "evento=$evento" \
        --data-urlencode "messaggio=$messaggio" \
        --data-urlencode "macchina=$macchina" \
        "$INDIRIZZO_WEB"
else
    echo "allarme: non trovo ne' sendmail ne' curl" >&2
    exit 1
fi
