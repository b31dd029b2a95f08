// Placeholder until the page is built.
export default function ReviewPage() {
  return null
}
