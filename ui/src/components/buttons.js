// The look of a page's primary action. Callers add only their layout (width, padding, flex).
export const kPrimaryButton =
  'cursor-pointer rounded-xl bg-[var(--color-primary)] text-sm font-semibold enabled:hover:bg-[var(--color-primary-hover)] disabled:cursor-not-allowed disabled:opacity-40'
