// Placeholder until the page is built.
export default function ProfilePage() {
  return null
}
