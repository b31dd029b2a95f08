// Placeholder until the page is built.
export default function EarningsPage() {
  return null
}
