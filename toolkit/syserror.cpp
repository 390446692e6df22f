/*
 * Maps an errno value to its French message through a switch on the <cerrno> names, so each case
 * matches whatever number the platform gives that name.
 */
#include "toolkit/syserror.h"

#include <cerrno>

namespace toolkit {

std::string SysErrorMessage(int code) {
  switch (code) {
    case EPERM: return "Opération non permise";
    case ENOENT: return "Aucun fichier ou dossier de ce type";
    case EINTR: return "Appel système interrompu";
    case EIO: return "Erreur d'entrée/sortie";
    case ENXIO: return "Aucun périphérique ou adresse";
    case EBADF: return "Mauvais descripteur de fichier";
    // EWOULDBLOCK has no case of its own; where it shares EAGAIN's number, it gets this text too.
    case EAGAIN: return "Ressource temporairement non disponible";
    case ENOMEM: return "Impossible d'allouer de la mémoire";
    case EACCES: return "Permission non accordée";
    case EFAULT: return "Mauvaise adresse";
    case EBUSY: return "Périphérique ou ressource occupé";
    case EEXIST: return "Le fichier existe";
    case EXDEV: return "Lien croisé de périphérique invalide";
    case ENODEV: return "Aucun périphérique de ce type";
    case ENOTDIR: return "N'est pas un dossier";
    case EISDIR: return "Est un dossier";
    case EINVAL: return "Argument invalide";
    case ENFILE: return "Trop de fichiers ouverts dans le système";
    case EMFILE: return "Trop de fichiers ouverts";
    case ETXTBSY: return "Fichier texte occupé";
    case EFBIG: return "Fichier trop gros";
    case ENOSPC: return "Aucun espace disponible sur le périphérique";
    case ESPIPE: return "Recherche illégale";
    case EROFS: return "Système de fichiers accessible en lecture seulement";
    case EMLINK: return "Trop de liens";
    case EPIPE: return "Relais brisé (pipe)";
    case ENAMETOOLONG: return "Nom de fichier trop long";
    case ENOTEMPTY: return "Le dossier n'est pas vide";
    case ELOOP: return "Trop de niveaux de liens symboliques";
    case EDQUOT: return "Quota de disque dépassé";
    // Any other value, including 0 and negative ones, gives the generic text with the number; for
    // example, 99999 gives "Erreur système 99999".
    default: return "Erreur système " + std::to_string(code);
  }
}

}  // namespace toolkit
