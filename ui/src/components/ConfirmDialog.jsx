import { kPrimaryButton } from './buttons.js'

// A modal yes/no box over the whole window. It keeps no state: the caller shows and hides it.
// Only its two buttons answer; a click beside the card and the Escape key do nothing, so a
// stray click cannot be taken for either answer.
export default function ConfirmDialog({ title, message, confirmLabel, cancelLabel, onConfirm, onCancel }) {
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/30 p-4 backdrop-blur-sm">
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="confirm-dialog-title"
        className="w-full max-w-md rounded-2xl bg-[var(--color-surface)] p-6 shadow-xl"
      >
        <h2 id="confirm-dialog-title" className="m-0 text-lg font-bold">
          {title}
        </h2>
        <p className="mt-2 mb-0 text-sm text-[var(--color-text-muted)]">{message}</p>
        <div className="mt-6 flex gap-3">
          <button
            type="button"
            onClick={onCancel}
            className="flex-1 cursor-pointer rounded-xl border border-[var(--color-border)] bg-[var(--color-surface)] px-4 py-2 text-sm hover:bg-[var(--color-surface-hover)]"
          >
            {cancelLabel}
          </button>
          <button
            type="button"
            onClick={onConfirm}
            className={`${kPrimaryButton} flex-1 px-4 py-2`}
          >
            {confirmLabel}
          </button>
        </div>
      </div>
    </div>
  )
}
