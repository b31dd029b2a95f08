// Placeholder until the page is built.
export default function ConnectPage() {
  return null
}
